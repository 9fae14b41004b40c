#ifndef ADDRIX_HTTP_CONNECTIONS_H_
#define ADDRIX_HTTP_CONNECTIONS_H_

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>

namespace http {

// The sockets of the connections a server serves, each with what it is
// doing, so that a stop can end them whatever their clients do: shutdown(2)
// wakes a read or a write blocked on a socket, however slowly the client
// sends or reads.
//
// A socket is registered from Open to Close, and only Close closes it, under
// the same lock as every shutdown: a stop never shuts down a descriptor
// number that was closed and given to something else. Each socket is used
// by one thread at a time (the poller or a worker); the stop's calls come
// from any thread.
class Connections {
 public:
  Connections() = default;
  Connections(const Connections&) = delete;
  Connections& operator=(const Connections&) = delete;

  // An accepted socket, waiting for its first request; shut down at once
  // if the connections were cut. False when requests are no longer taken.
  bool Open(int fd);
  // The socket waits for its next request. False when requests are no
  // longer taken (StopRequests).
  bool Wait(int fd);
  // The first bytes of a request came. False when requests are no longer
  // taken: the request must not be read.
  bool Receive(int fd);
  // Whether requests are no longer taken: an answer closes its connection.
  bool Stopping();
  // The request is received and its steps are to run. False when the
  // connections were cut: the steps must not run, no answer can be sent.
  bool BeginSteps(int fd);
  // The steps have returned; the answer is being sent.
  void EndSteps(int fd);
  // Shuts the socket down, closes it and forgets it.
  void Close(int fd);

  // No further request is taken: the connections waiting for one are shut
  // down, those with a request under way end after it.
  void StopRequests();
  // Every connection is shut down but those whose steps run, whose answers
  // then get `answer_time` to be sent (CutSlowAnswers enforces it); any
  // connection opened later is shut down at once. A request still being
  // received or answered ends without its answer. Returns how many
  // connections were shut down, by what they were doing.
  struct CutCount {
    size_t receiving = 0;  // a request (or waiting for one)
    size_t answering = 0;
  };
  CutCount Cut(std::chrono::milliseconds answer_time);
  // After Cut: shuts down the connections whose answers have taken longer
  // than the answer time.
  void CutSlowAnswers();

 private:
  enum class Phase { kWaiting, kReceiving, kStepping, kAnswering };
  struct Connection {
    Phase phase = Phase::kReceiving;
    std::chrono::steady_clock::time_point answering_since;
  };

  // Of a registered socket; others are ignored.
  void SetPhaseLocked(int fd, Phase phase);
  // Sets the phase, unless a stop has begun: false then.
  bool EnterUnlessStopping(int fd, Phase phase);

  std::mutex mu_;
  std::map<int, Connection> open_;  // by socket
  bool stopping_ = false;           // no further request
  bool cut_ = false;
  std::chrono::milliseconds answer_time_{0};  // set by Cut
};

}  // namespace http

#endif  // ADDRIX_HTTP_CONNECTIONS_H_
