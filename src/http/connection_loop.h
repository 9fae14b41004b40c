#ifndef ADDRIX_HTTP_CONNECTION_LOOP_H_
#define ADDRIX_HTTP_CONNECTION_LOOP_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "http/connection_stream.h"
#include "http/connections.h"
#include "http/task_queue.h"

namespace http {

// The connections of one server, from accept to close. A connection waiting
// for its next request holds no thread: one poller thread watches all of
// them (epoll) and reads what comes, and a worker is taken only once a
// request's whole request line and header block are there. The worker
// serves that request, and the next ones already received on the
// connection (pipelined), in order, then gives the connection back.
//
// Bounds, so that no client keeps a connection or a worker for as long as
// it likes:
//   - no byte of a next request within keep_alive: the connection closes;
//   - a request's head not whole within head_time of its first byte: the
//     connection closes, answering 408;
//   - a head over max_head_bytes goes to a worker unfinished, which reads
//     and refuses it under the worker's limits (StreamLimits);
//   - at most max_requests requests on one connection.
class ConnectionLoop {
 public:
  struct Options {
    std::chrono::milliseconds keep_alive{5000};
    std::chrono::milliseconds head_time{20000};
    size_t max_head_bytes = size_t{1} << 20;
    size_t max_requests = 5;
    size_t max_workers = 1024;
  };
  // Serves one request whose head is whole on the connection, on a worker.
  // Returns whether the connection may carry another.
  using ServeOne = std::function<bool(ClientConnection&)>;

  ConnectionLoop(Connections& connections, const Options& options, ServeOne serve);
  ~ConnectionLoop();  // Drain()
  ConnectionLoop(const ConnectionLoop&) = delete;
  ConnectionLoop& operator=(const ConnectionLoop&) = delete;

  // An accepted socket, from now on the loop's to close.
  void Add(int fd);
  // Once nothing adds any more: waits until every connection is closed,
  // then ends the poller and the workers.
  void Drain();

 private:
  using Clock = ClientConnection::Clock;

  void Poll();
  // Poller thread: takes the connections handed in, reads a ready one,
  // closes those past their time.
  void TakeInbox();
  void ReadReady(int fd);
  void CloseExpired(Clock::time_point now);
  void Watch(std::unique_ptr<ClientConnection> c);
  std::unique_ptr<ClientConnection> Unwatch(int fd);
  Clock::time_point DeadlineOf(const ClientConnection& c) const;
  // To a worker; its head is whole, too large, or the client ended.
  void Dispatch(std::unique_ptr<ClientConnection> c);

  // Worker: serves the connection's requests while they are there.
  void Serve(std::unique_ptr<ClientConnection> c);
  // Worker: waits a moment for the next request's first bytes and reads
  // them. False when the client closed.
  bool Linger(ClientConnection& c);
  // Any thread: back to the poller for its next request.
  void Hand(std::unique_ptr<ClientConnection> c);
  void Close(std::unique_ptr<ClientConnection> c);
  void Wake();

  Connections& connections_;
  const Options options_;
  const ServeOne serve_;
  const int epoll_fd_;
  const int wake_fd_;  // an eventfd: the inbox has connections, or the loop ends
  GrowingTaskQueue workers_;

  std::mutex mu_;
  std::condition_variable closed_cv_;
  std::vector<std::unique_ptr<ClientConnection>> inbox_;  // for the poller
  size_t open_ = 0;  // connections not yet closed
  bool ending_ = false;

  // The poller's own: the connections it watches and their deadlines.
  std::unordered_map<int, std::unique_ptr<ClientConnection>> watched_;
  std::set<std::pair<Clock::time_point, int>> deadlines_;

  std::thread poller_;
};

}  // namespace http

#endif  // ADDRIX_HTTP_CONNECTION_LOOP_H_
