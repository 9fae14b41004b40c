#include "http/httplib_server.h"

#include <strings.h>

#include <chrono>
#include <functional>

namespace http {
namespace {

// The request whose handlers run on this thread.
thread_local ClientConnection* serving = nullptr;

// Runs each task at once: all that listen_internal queues is the hand-over
// of an accepted socket to the loop.
class InlineTaskQueue : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> task) override { task(); }
  void shutdown() override {}
};

std::chrono::milliseconds Duration(time_t sec, time_t usec) {
  return std::chrono::seconds(sec) + std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::microseconds(usec));
}

}  // namespace

HttplibServer::HttplibServer(Connections& connections, ConnectionLoop::Options options)
    : connections_(connections) {
  new_task_queue = [] { return new InlineTaskQueue; };
  limits_.read_timeout = Duration(read_timeout_sec_, read_timeout_usec_);
  limits_.write_timeout = Duration(write_timeout_sec_, write_timeout_usec_);
  options.keep_alive = std::chrono::seconds(keep_alive_timeout_sec_);
  options.max_requests = keep_alive_max_count_;
  loop_ = std::make_unique<ConnectionLoop>(connections_, options,
                                           [this](ClientConnection& c) { return ServeOne(c); });
}

HttplibServer::~HttplibServer() = default;

bool HttplibServer::Serve() {
  const bool clean = listen_after_bind();
  loop_->Drain();
  return clean;
}

int HttplibServer::ServingSocket() { return serving != nullptr ? serving->fd : -1; }

void HttplibServer::NoteAnswer(const httplib::Response& response) {
  if (serving == nullptr) return;
  serving->served = true;
  if (strcasecmp(response.get_header_value("Connection").c_str(), "close") == 0) {
    serving->close_after = true;
  }
}

bool HttplibServer::process_and_close_socket(socket_t sock) {
  loop_->Add(sock);
  return true;
}

bool HttplibServer::ServeOne(ClientConnection& connection) {
  serving = &connection;
  connection.served = false;
  connection.close_after = false;
  // The last request, or one answered as the server stops, says so.
  const bool last = connection.requests_left == 0 || connections_.Stopping();
  bool closed = false;
  ConnectionStream stream(connection, limits_);
  const bool answered = process_request(stream, last, closed, nullptr);
  serving = nullptr;
  // An answer cpp-httplib gave alone (a request it could not parse) leaves
  // the rest of the bytes unknown: the connection ends with it.
  return answered && !closed && !last && connection.served && !connection.close_after;
}

}  // namespace http
