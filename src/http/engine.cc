#include "http/engine.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <spdlog/spdlog.h>
#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <optional>
#include <vector>

#include "http/connections.h"
#include "http/listen_address.h"
#include "http/recovery.h"
#include "http/request_body.h"

namespace http {
namespace {

// Joins a group prefix and a path as Gin does: one "/" between parts, and a
// trailing "/" only when the path asks for one.
std::string JoinPaths(const std::string& base, const std::string& relative) {
  if (relative.empty()) return base;
  std::string joined;
  for (char c : base + "/" + relative) {
    if (c == '/' && !joined.empty() && joined.back() == '/') continue;
    joined += c;
  }
  if (joined.size() > 1 && joined.back() == '/' && relative.back() != '/') joined.pop_back();
  return joined;
}

// Whether cpp-httplib would read a body for this request. HTTP/1.1 gives a
// request a body only through Content-Length or chunked Transfer-Encoding;
// without either cpp-httplib would wait for the client to close.
bool CarriesBody(const httplib::Request& request) {
  const std::string& m = request.method;
  if (m != "POST" && m != "PUT" && m != "PATCH" && m != "DELETE") return false;
  if (request.has_header("Content-Length")) return true;
  return strcasecmp(request.get_header_value("Transfer-Encoding").c_str(), "chunked") == 0;
}

size_t HeaderBytes(const httplib::Request& request) {
  size_t bytes = request.method.size() + request.target.size() + request.version.size() + 4;
  for (const auto& [name, value] : request.headers) bytes += name.size() + value.size() + 4;
  return bytes;
}

// cpp-httplib sets SO_REUSEPORT, which lets a second process bind the same
// port and silently share its connections. Only SO_REUSEADDR is wanted (a
// restart may bind while old connections linger).
void ListenSocketOptions(socket_t sock) {
  int yes = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  // Answers go out in two writes (head, body); without this, Nagle's
  // algorithm and the client's delayed ACK hold each answer ~40 ms.
  // Accepted connections inherit the option from the listening socket.
  setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
}

std::string ErrnoText(int error) {
  std::string text = std::strerror(error);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

// After the cut, the time an answer whose steps end then has to be sent, and
// how often the stop checks that.
constexpr std::chrono::milliseconds kAnswerTimeAfterCut{1000};
constexpr std::chrono::milliseconds kCutCheckInterval{100};

// A request's steps as its connection's phase, between BeginSteps and
// EndSteps.
class StepsOfConnection {
 public:
  explicit StepsOfConnection(Connections& connections)
      : connections_(connections), begun_(connections.BeginSteps(HttplibServer::ServingSocket())) {}
  ~StepsOfConnection() {
    if (begun_) connections_.EndSteps(HttplibServer::ServingSocket());
  }
  StepsOfConnection(const StepsOfConnection&) = delete;
  StepsOfConnection& operator=(const StepsOfConnection&) = delete;

  // False when the connections were cut before the steps could begin.
  bool begun() const { return begun_; }

 private:
  Connections& connections_;
  const bool begun_;
};

}  // namespace

void RouterGroup::Handle(const std::string& method, const std::string& path, HandlersChain steps) {
  engine_->AddRoute(method, JoinPaths(base_path_, path), std::move(steps));
}

RouterGroup RouterGroup::Group(const std::string& prefix) const {
  return RouterGroup(engine_, JoinPaths(base_path_, prefix));
}

Engine::Engine() = default;

Engine::~Engine() { Stop(); }

void Engine::Use(HandlerFunc step) { steps_.push_back(std::move(step)); }

RouterGroup Engine::Group(const std::string& prefix) {
  return RouterGroup(this, JoinPaths("/", prefix));
}

void Engine::AddRoute(const std::string& method, const std::string& path, HandlersChain steps) {
  router_.Add(method, path, std::move(steps));
}

void Engine::Serve(const httplib::Request& request, httplib::Response& response,
                   const httplib::ContentReader* reader) {
  if (!ContentLengthWellFormed(request)) {
    // Where the body ends is unknown: nothing more is read.
    response = httplib::Response();
    response.status = 400;
    response.set_header("Connection", "close");
    return;
  }
  if (HeaderBytes(request) > max_header_bytes_) {
    // Consume any body so the answer is read as the answer to this request.
    if (reader != nullptr) ReadRequestBody(request, response, *reader, max_body_bytes_, false);
    response = httplib::Response();
    response.status = 431;
    response.set_content("431 Request Header Fields Too Large", "text/plain");
    response.set_header("Connection", "close");
    return;
  }

  RequestBody body = reader != nullptr
                         ? ReadRequestBody(request, response, *reader, max_body_bytes_)
                         : EmptyRequestBody(request);
  const bool spoiled = body.connection_spoiled;
  // After the cut no route runs: its answer could not be sent.
  StepsOfConnection phase(connections_);
  if (!phase.begun()) {
    response.status = 503;
    response.set_header("Connection", "close");
    return;
  }

  std::vector<const HandlerFunc*> steps;
  steps.reserve(steps_.size() + 2);
  for (const HandlerFunc& step : steps_) steps.push_back(&step);

  // What the engine answers when the steps give no answer: 200 on a route.
  int unwritten_status = 200;
  const char* unwritten_text = "";
  PathParams params;
  if (body.state == RequestBody::State::kTooLarge) {
    unwritten_status = 413;
  } else if (body.state == RequestBody::State::kUnreadable) {
    unwritten_status = body.failure_status;
  } else if (std::optional<Router::Match> match = router_.Find(request.method, request.path)) {
    for (const HandlerFunc& step : *match->steps) steps.push_back(&step);
    params = std::move(match->params);
  } else {
    unwritten_status = 404;
    unwritten_text = "404 page not found";
  }

  Context c(request, std::move(steps), std::move(params), std::move(body), unwritten_status);
  // The last resort for exceptions thrown where no recovery step catches
  // them (before it in the chain, or without one).
  NextRecovering(c);
  if (!c.Written() && unwritten_status != 200) {
    if (*unwritten_text != '\0') {
      c.Data(unwritten_status, "text/plain", unwritten_text);
    } else {
      c.Status(unwritten_status);
    }
  }
  c.Finish(response);
  if (spoiled) response.set_header("Connection", "close");
}

util::Status Engine::Bind(const std::string& addr, int* port) {
  ListenAddress address;
  if (util::Status parsed = ParseListenAddress(addr, &address); !parsed.ok()) {
    return util::Status::Error("listen tcp " + addr + ": " + parsed.message());
  }

  ConnectionLoop::Options options;
  options.head_time = head_time_;
  options.max_head_bytes = max_header_bytes_;
  options.max_workers = max_workers_;
  auto server = std::make_unique<HttplibServer>(connections_, options);
  server->set_socket_options(ListenSocketOptions);
  server->set_tcp_nodelay(true);
  server->set_payload_max_length(max_body_bytes_);

  // Requests without a body are served here, before cpp-httplib would try
  // to read one; the others come through the content-reader routes below.
  server->set_pre_routing_handler([this](const httplib::Request& request,
                                         httplib::Response& response) {
    if (ContentLengthWellFormed(request) && CarriesBody(request)) {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    Serve(request, response, nullptr);
    if (BodyLeftUnread(request)) response.set_header("Connection", "close");
    HttplibServer::NoteAnswer(response);
    return httplib::Server::HandlerResponse::Handled;
  });
  const auto with_body = [this](const httplib::Request& request, httplib::Response& response,
                                const httplib::ContentReader& reader) {
    Serve(request, response, &reader);
    HttplibServer::NoteAnswer(response);
  };
  // [\s\S] also matches line breaks, which a decoded path may hold.
  const std::string any_path = R"([\s\S]*)";
  server->Post(any_path, with_body);
  server->Put(any_path, with_body);
  server->Patch(any_path, with_body);
  server->Delete(any_path, with_body);

  // Serve catches everything; this only guards the glue around it. The
  // default handler would put the exception's text in a response header.
  server->set_exception_handler([](const httplib::Request& request, httplib::Response& response,
                                   std::exception_ptr) {
    SPDLOG_ERROR("[Recovery] request {} failed outside the engine", request.method);
    response = httplib::Response();
    response.status = 500;
  });

  // ":port" means every interface: IPv6 and IPv4 where the system has IPv6.
  const std::vector<std::string> hosts =
      address.host.empty() ? std::vector<std::string>{"::", "0.0.0.0"}
                           : std::vector<std::string>{address.host};
  int error = 0;
  int bound = -1;
  for (const std::string& host : hosts) {
    errno = 0;
    if (address.port == 0) {
      bound = server->bind_to_any_port(host);
    } else if (server->bind_to_port(host, address.port)) {
      bound = address.port;
    }
    if (bound >= 0) break;
    error = errno;
  }
  if (bound < 0) {
    return util::Status::Error("listen tcp " + addr + ": " +
                               (error != 0 ? "bind: " + ErrnoText(error)
                                           : std::string("cannot resolve or bind the address")));
  }
  // A burst of clients must not find the accept queue full.
  ::listen(server->ListeningSocket(), SOMAXCONN);

  std::lock_guard<std::mutex> lock(server_mu_);
  server_ = std::move(server);
  serve_ended_ = false;
  *port = bound;
  return {};
}

util::Status Engine::ListenAndServe(const std::string& addr, const std::function<void(int port)>& on_listening) {
  int port = 0;
  if (util::Status bound = Bind(addr, &port); !bound.ok()) return bound;
  HttplibServer* server;
  {
    std::lock_guard<std::mutex> lock(server_mu_);
    if (stopped_) {  // Stop came before the server ran
      serve_ended_ = true;
      serve_ended_cv_.notify_all();
      return {};
    }
    server = server_.get();
  }
  if (on_listening) on_listening(port);
  const bool clean = server->Serve();
  EndServing();
  if (!clean) return util::Status::Error("accept tcp " + addr + ": the listener failed");
  return {};
}

util::Status Engine::Start(const std::string& addr, int* port) {
  if (util::Status bound = Bind(addr, port); !bound.ok()) return bound;
  HttplibServer* server;
  {
    std::lock_guard<std::mutex> lock(server_mu_);
    server = server_.get();
  }
  background_ = std::thread([this, server] {
    server->Serve();
    EndServing();
  });
  while (!server->is_running() && !serve_ended_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!server->is_running()) return util::Status::Error("listen tcp " + addr + ": not serving");
  return {};
}

void Engine::Stop(std::chrono::milliseconds grace) {
  HttplibServer* server;
  {
    std::lock_guard<std::mutex> lock(server_mu_);
    stopped_ = true;
    server = server_.get();
  }
  if (server != nullptr) {
    // stop() has no effect until the accept loop runs.
    while (!server->is_running() && !serve_ended_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    server->stop();
    connections_.StopRequests();
    std::unique_lock<std::mutex> lock(server_mu_);
    if (!serve_ended_cv_.wait_for(lock, grace, [this] { return serve_ended_.load(); })) {
      lock.unlock();
      const Connections::CutCount cut = connections_.Cut(kAnswerTimeAfterCut);
      if (cut.receiving + cut.answering > 0) {
        SPDLOG_WARN(
            "stopping: after {} ms, {} HTTP connections still receiving a request and {} still "
            "sending an answer are shut down",
            grace.count(), cut.receiving, cut.answering);
      }
      lock.lock();
      // Requests whose steps still run answer when those end, in a bounded time.
      while (!serve_ended_cv_.wait_for(lock, kCutCheckInterval,
                                       [this] { return serve_ended_.load(); })) {
        lock.unlock();
        connections_.CutSlowAnswers();
        lock.lock();
      }
    }
  }
  if (background_.joinable()) background_.join();
}

void Engine::EndServing() {
  {
    std::lock_guard<std::mutex> lock(server_mu_);
    serve_ended_ = true;
  }
  serve_ended_cv_.notify_all();
}

}  // namespace http
