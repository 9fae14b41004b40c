#ifndef ADDRIX_SDK_GRPC_RUNTIME_H_
#define ADDRIX_SDK_GRPC_RUNTIME_H_

namespace sdk {

// gRPC's runtime has two parts with lives of their own. The library (its
// polling, its own timer thread) is counted by every gRPC object and stops
// when the count reaches zero; the default event engine (a thread pool and a
// timer thread of its own) is shared by every channel and ends once the last
// channel that used it is gone, and the next channel starts a new one.
//
// The engine's timer list is split into two shards per core. An empty shard
// still wakes the timer thread once a second, and the shards start in step,
// so at rest they share one wake-up; but a shard that receives a short timer
// (a connection's backoff, as while the gateway is down) falls out of step
// and wakes on its own from then on. An engine that lives through many
// failed connections so ends up waking once a second for every shard. A
// process that lets the engine go when it has no channel gets a new one, in
// step, with its next channel.

// Holds the library for the life of the process, from the first call on; the
// engine still ends with its last channel. gRPC deletes a device proxy's
// token plugin some time after the proxy is gone, as a task on its own
// threads, and that task drops a reference to the library: were it the
// last, gRPC would stop its library on one of its own threads at no set
// time, also while the process exits (where OpenSSL's exit handler and the
// stopping threads free the same thread state). Safe from any thread.
void HoldGrpcLibrary();

// Holds the library and the engine in use now (or a new one) for the life of
// the process, with an idle channel that is never destroyed: from then on no
// part of the runtime stops, nor its threads end with it. For a process that
// is about to exit, before it releases its channels, so that no engine ends
// while the exit handlers run. Safe from any thread; later calls do nothing.
void HoldGrpcRuntime();

}  // namespace sdk

#endif  // ADDRIX_SDK_GRPC_RUNTIME_H_
