#ifndef ADDRIX_HTTP_ENGINE_H_
#define ADDRIX_HTTP_ENGINE_H_

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "http/connections.h"
#include "http/context.h"
#include "http/httplib_server.h"
#include "http/router.h"
#include "util/status.h"

namespace http {

class Engine;

// Routes under one path prefix. Cheap to copy; refers to its engine.
class RouterGroup {
 public:
  // Adds a route whose steps run in the given order, after the engine-wide
  // steps. Each step is anything callable as void(Context&).
  template <typename... Steps>
  void GET(const std::string& path, Steps&&... steps) {
    Handle("GET", path, Chain(std::forward<Steps>(steps)...));
  }
  template <typename... Steps>
  void PUT(const std::string& path, Steps&&... steps) {
    Handle("PUT", path, Chain(std::forward<Steps>(steps)...));
  }
  template <typename... Steps>
  void POST(const std::string& path, Steps&&... steps) {
    Handle("POST", path, Chain(std::forward<Steps>(steps)...));
  }
  template <typename... Steps>
  void DELETE(const std::string& path, Steps&&... steps) {
    Handle("DELETE", path, Chain(std::forward<Steps>(steps)...));
  }
  void Handle(const std::string& method, const std::string& path, HandlersChain steps);

  // A group under this one: Group("/a").Group("/b") serves "/a/b/...".
  RouterGroup Group(const std::string& prefix) const;
  const std::string& BasePath() const { return base_path_; }

 private:
  friend class Engine;
  RouterGroup(Engine* engine, std::string base_path)
      : engine_(engine), base_path_(std::move(base_path)) {}

  template <typename... Steps>
  static HandlersChain Chain(Steps&&... steps) {
    HandlersChain chain;
    (chain.emplace_back(std::forward<Steps>(steps)), ...);
    return chain;
  }

  Engine* engine_;
  std::string base_path_;
};

// The HTTP engine over cpp-httplib. It does its own routing, so that the
// engine-wide steps run for every request, routed or not:
//
//   engine-wide steps (Use, in order) -> the route's steps
//   engine-wide steps -> 404 "404 page not found" (text/plain) for a path or
//                        method without a route
//   engine-wide steps -> 413 empty (body over the limit) or 400 empty (body
//                        unreadable)
//
// A request whose header block is over the limit is answered 431, and one
// whose framing is malformed (a Content-Length that is not all digits, or
// two different ones) 400, before any step runs; both close the
// connection. Requests sent together on one connection are answered in
// order. The connections themselves are served by a ConnectionLoop: see
// there for how long a client may take. Header bytes are otherwise the steps' business: cpp-httplib
// hands every value over with %XX and %uXXXX decoded, so a browser's
// ordinary "%0A" in a Referer arrives as a line feed, and a step that reads
// a header checks its bytes (Context::Header returns the whole value, NUL
// bytes included).
// Routes and steps are set up before serving and only read afterwards.
class Engine {
 public:
  static constexpr size_t kDefaultMaxBodyBytes = size_t{64} << 20;
  static constexpr size_t kDefaultMaxHeaderBytes = size_t{1} << 20;
  static constexpr size_t kMaxWorkers = 1024;
  static constexpr std::chrono::milliseconds kDefaultHeadTime{20000};
  static constexpr std::chrono::milliseconds kDefaultStopGrace{5000};

  Engine();
  ~Engine();  // Stop()
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Adds an engine-wide step; it applies to every route, also those added
  // before it.
  void Use(HandlerFunc step);
  RouterGroup Group(const std::string& prefix);

  void SetMaxBodyBytes(size_t bytes) { max_body_bytes_ = bytes; }
  // Request line plus headers.
  void SetMaxHeaderBytes(size_t bytes) { max_header_bytes_ = bytes; }
  // Requests served at once; past that, received requests wait for a
  // worker. Connections waiting for a request hold none.
  void SetMaxWorkers(size_t workers) { max_workers_ = workers; }
  // The time a request's line and headers have to arrive whole, from their
  // first byte; then the connection closes.
  void SetHeadTime(std::chrono::milliseconds time) { head_time_ = time; }

  // Listens on `addr` (Go notation: ":6002", "host:port", "[::1]:port") and
  // serves plain HTTP until Stop. An address that cannot be listened on is
  // an error with its reason, e.g. "listen tcp :6002: bind: address already
  // in use". `on_listening`, when given, gets the bound port (the one chosen
  // for port 0) once the socket listens, before the first accept: a client
  // that connects from then on is served.
  util::Status ListenAndServe(const std::string& addr, const std::function<void(int port)>& on_listening = {});

  // As ListenAndServe, but serves on a background thread and returns once
  // the server accepts connections; `*port` receives the bound port (useful
  // with port 0).
  util::Status Start(const std::string& addr, int* port);

  // Stops serving: the listener closes at once, open connections take no
  // further request (idle ones close at once), and ListenAndServe returns
  // (also when it has not started listening yet). The requests under way
  // get `grace` to be answered. Then the connections still receiving a
  // request or sending an answer are shut down, whatever their clients do:
  // a request still being received runs no route and gets no answer, an
  // answer still being sent is cut; a request whose steps still run answers
  // when they end, with a second to send it. Returns once every connection
  // is closed and every step has returned, whichever thread serves. An
  // engine serves once.
  void Stop(std::chrono::milliseconds grace = kDefaultStopGrace);

 private:
  friend class RouterGroup;

  void AddRoute(const std::string& method, const std::string& path, HandlersChain steps);
  util::Status Bind(const std::string& addr, int* port);
  // Runs one request through the steps. `reader` is null for a request
  // without a body.
  void Serve(const httplib::Request& request, httplib::Response& response,
             const httplib::ContentReader* reader);
  // Serving has ended: cpp-httplib's accept loop returned, which it does
  // after its connections' tasks have.
  void EndServing();

  Router router_;
  HandlersChain steps_;
  size_t max_body_bytes_ = kDefaultMaxBodyBytes;
  size_t max_header_bytes_ = kDefaultMaxHeaderBytes;
  size_t max_workers_ = kMaxWorkers;
  std::chrono::milliseconds head_time_ = kDefaultHeadTime;
  Connections connections_;  // of the one server this engine runs

  std::mutex server_mu_;  // guards server_ and stopped_ between the serving thread and Stop
  std::unique_ptr<HttplibServer> server_;
  bool stopped_ = false;
  std::atomic<bool> serve_ended_{false};  // set with server_mu_ held
  std::condition_variable serve_ended_cv_;
  std::thread background_;  // the serving thread of Start
};

}  // namespace http

#endif  // ADDRIX_HTTP_ENGINE_H_
