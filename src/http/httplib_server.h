#ifndef ADDRIX_HTTP_HTTPLIB_SERVER_H_
#define ADDRIX_HTTP_HTTPLIB_SERVER_H_

#include <httplib.h>

#include <cstddef>
#include <memory>
#include <string_view>

#include "http/connection_loop.h"
#include "http/connection_stream.h"
#include "http/connections.h"

// The server below takes the connection loop away from cpp-httplib and keeps
// its request parsing, routing and answer writing. It relies on these
// internals of cpp-httplib 0.11.4, none of them a documented interface:
//   1. listen_internal() hands each accepted socket to
//      new_task_queue()->enqueue() as a call of the private virtual
//      process_and_close_socket(sock), and calls the queue's shutdown()
//      once stop() has closed the listener. The override takes the socket
//      over; the queue runs it at once, on the accepting thread.
//   2. The protected process_request(stream, close_connection,
//      connection_closed, setup) reads one request through Stream::read
//      only, never past its end (the request line and headers a line at a
//      time, a body by its Content-Length or chunks), routes it, and writes
//      its answer through Stream::write, with "Connection: close" when
//      close_connection is set. The handlers run on the calling thread.
//   3. The protected members svr_sock_ (the listening socket),
//      keep_alive_timeout_sec_, keep_alive_max_count_ and the read and write
//      timeouts (read here, as cpp-httplib writes them in its Keep-Alive
//      header and would apply them).
//   4. An answer with a content provider without a length gets no
//      Content-Length or Transfer-Encoding header of cpp-httplib's, keeps
//      its connection, and each DataSink::write goes straight to
//      Stream::write (Context::Finish frames its chunks itself so;
//      pieces_test.cc checks the framing and the kept connection).
// A change to any of them breaks the build or, worse, the behaviour: check
// each against the version built with before moving the pin.
static_assert(std::string_view(CPPHTTPLIB_VERSION) == "0.11.4",
              "http::HttplibServer relies on internals of cpp-httplib 0.11.4: check those "
              "listed in src/http/httplib_server.h against this version, then move the pin");

namespace http {

// cpp-httplib's server with its connections served by a ConnectionLoop
// (no thread held by a connection waiting for a request, requests sent
// together answered in order) and registered in Connections, so that a stop
// can end them.
class HttplibServer : public httplib::Server {
 public:
  // `options` as the engine sets them; the keep-alive ones are taken from
  // cpp-httplib's settings.
  HttplibServer(Connections& connections, ConnectionLoop::Options options);
  ~HttplibServer() override;

  socket_t ListeningSocket() const { return svr_sock_; }
  // listen_after_bind(), then waits until every connection has closed.
  bool Serve();

  // For the handlers: the socket of the connection this thread serves a
  // request of, or -1.
  static int ServingSocket();
  // For the handlers, once the engine's steps have run for the request this
  // thread serves: its answer, which may close the connection.
  static void NoteAnswer(const httplib::Response& response);

 private:
  bool process_and_close_socket(socket_t sock) override;
  bool ServeOne(ClientConnection& connection);

  Connections& connections_;
  StreamLimits limits_;
  std::unique_ptr<ConnectionLoop> loop_;
};

}  // namespace http

#endif  // ADDRIX_HTTP_HTTPLIB_SERVER_H_
