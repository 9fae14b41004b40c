#include "http/engine.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "http/access_log.h"
#include "http/loopback_client_test_util.h"
#include "http/recovery.h"

namespace http {
namespace {

struct Item {
  std::string name;
  int count = 0;
};
void from_json(const nlohmann::json& j, Item& item) {
  j.at("name").get_to(item.name);
  j.at("count").get_to(item.count);
}

using test_client::ConnectLoopback;

// Whether `answer` holds one whole answer: headers and the body its
// Content-Length announces.
bool WholeAnswer(const std::string& answer) {
  const size_t end = answer.find("\r\n\r\n");
  const size_t length_at = answer.find("Content-Length: ");
  return end != std::string::npos && length_at != std::string::npos && length_at < end &&
         answer.size() >= end + 4 + std::stoul(answer.substr(length_at + 16));
}

// Sends raw bytes on a fresh connection and returns what the server sends
// back until it closes or stays silent for 3 seconds (well below the
// server's 5-second read timeout).
std::string RawExchange(int port, const std::string& bytes) {
  const int fd = ConnectLoopback(port);
  if (fd < 0) return "";
  timeval timeout{3, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string answer;
  char buf[4096];
  for (;;) {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    answer.append(buf, static_cast<size_t>(n));
    if (WholeAnswer(answer)) break;  // one is enough
  }
  close(fd);
  return answer;
}

// Whether a new connection to the port on 127.0.0.1 is accepted.
bool Connects(int port) {
  const int fd = ConnectLoopback(port);
  if (fd >= 0) close(fd);
  return fd >= 0;
}

std::string ReadFile(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, file)) > 0) text.append(buf, n);
  std::fseek(file, 0, SEEK_END);
  return text;
}

bool AnyHeaderContains(const httplib::Headers& headers, const std::string& text) {
  for (const auto& [name, value] : headers) {
    if (name.find(text) != std::string::npos || value.find(text) != std::string::npos) return true;
  }
  return false;
}

// An engine set up as main sets up the service's: access log, recovery and
// an identity check, then routes in groups.
class HttpEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_file_ = std::tmpfile();
    ASSERT_NE(log_file_, nullptr);
    error_sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(error_log_);
    previous_logger_ = spdlog::default_logger();
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("test", error_sink_));

    engine_.SetMaxBodyBytes(64 * 1024);
    engine_.Use(AccessLog(log_file_));
    engine_.Use(Recovery());
    engine_.Use([](Context& c) {
      if (c.Header("X-User").empty()) {
        c.AbortWithError(401, "user id is empty");
        return;
      }
      c.Next();
    });

    RouterGroup items = engine_.Group("/items");
    items.GET("/:id", [](Context& c) {
      c.JSON(200, {{"id", c.Param("id")}, {"q", c.Query("q")}, {"n", c.QueryParams().size()}});
    });
    items.GET("/latest", [](Context& c) { c.JSON(200, {{"latest", true}}); });
    items.DELETE("/:id", [](Context& c) { c.Status(204); });
    items.POST("/bind", [](Context& c) {
      Item item;
      if (!c.BindJSON(&item).ok()) return;
      c.JSON(200, {{"name", item.name}, {"count", item.count}});
    });
    RouterGroup nested = items.Group("/sub");
    nested.GET("/x", [](Context& c) { c.Data(200, "text/plain", "nested"); });

    RouterGroup api = engine_.Group("/api");
    api.POST("/echo", [](Context& c) {
      c.Data(200, "application/octet-stream", c.Body());
    });
    api.GET("/header", [](Context& c) { c.Data(200, "text/plain", c.Header("x-multi")); });
    api.GET("/throw", [](Context&) { throw std::runtime_error("secret detail"); });
    api.GET("/throw-after-answer", [](Context& c) {
      c.JSON(201, {{"ok", true}});
      throw std::runtime_error("late failure");
    });
    api.GET(
        "/abort",
        [this](Context& c) {
          c.AbortWithError(403, "not yours");
          ++steps_after_abort_;  // the rest of this step still runs
        },
        [this](Context& c) {
          ++steps_after_abort_;
          c.Status(200);
        });
    api.GET("/utf8", [](Context& c) { c.JSON(200, {{"name", std::string("a\xff\xfe" "b")}}); });
    api.GET("/download", [](Context& c) {
      c.Data(200, "application/octet-stream", "BEGIN:VCARD\r\n",
             {{"Content-Disposition", "attachment; filename=通讯录备份-u-202401011200.vcf"},
              {"Content-Length", "999"}});
    });
    api.POST("/form", [](Context& c) {
      const MultipartForm* form = nullptr;
      if (util::Status s = c.MultipartForm(&form); !s.ok()) {
        c.AbortWithError(502, s.message());
        return;
      }
      const FormPart* file = form->File("file");
      c.JSON(200, {{"type", form->Value("type")},
                   {"hasPath", form->HasValue("netdiskPath")},
                   {"fileAsValue", form->Value("file")},
                   {"filename", file ? file->filename : std::string_view()},
                   {"size", file ? file->content.size() : 0}});
    });
    api.GET("/slow", [this](Context& c) {
      const bool released = release_.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
      c.Data(200, "text/plain", released ? "released" : "timed out");
    });
    api.GET("/release", [this](Context& c) {
      release_promise_.set_value();
      c.Status(200);
    });

    ASSERT_TRUE(engine_.Start("127.0.0.1:0", &port_).ok());
  }

  void TearDown() override {
    engine_.Stop();
    spdlog::set_default_logger(previous_logger_);
    std::fclose(log_file_);
  }

  httplib::Client Client() {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(10, 0);
    return client;
  }
  static httplib::Headers User() { return {{"X-User", "u1"}}; }
  std::string AccessLogText() { return ReadFile(log_file_); }
  std::string ErrorLogText() {
    spdlog::default_logger()->flush();
    return error_log_.str();
  }

  Engine engine_;
  int port_ = 0;
  std::FILE* log_file_ = nullptr;
  std::ostringstream error_log_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> error_sink_;
  std::shared_ptr<spdlog::logger> previous_logger_;
  std::atomic<int> steps_after_abort_ = 0;  // written on a server worker
  std::promise<void> release_promise_;
  std::shared_future<void> release_ = release_promise_.get_future().share();
};

TEST_F(HttpEngineTest, RoutesByMethodAndPath) {
  struct Case {
    std::string method, path;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"GET", "/items/42?q=a&q=b&z=1", 200, R"({"id":"42","q":"a","n":3})"},
      {"GET", "/items/%E9%80%9A", 200, R"({"id":"通","q":"","n":0})"},
      {"GET", "/items/latest", 200, R"({"latest":true})"},
      {"GET", "/items/sub/x", 200, "nested"},
      {"DELETE", "/items/42", 204, ""},
      {"GET", "/items/", 404, "404 page not found"},
      {"GET", "/items/42/", 404, "404 page not found"},
      {"GET", "/items", 404, "404 page not found"},
      {"PUT", "/items/42", 404, "404 page not found"},
      {"GET", "/nowhere", 404, "404 page not found"},
      {"GET", "/", 404, "404 page not found"},
      {"OPTIONS", "/items/42", 404, "404 page not found"},
      {"HEAD", "/items/42", 404, ""},  // HEAD answers carry no body
  };
  httplib::Client client = Client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    httplib::Request request;
    request.method = c.method;
    request.path = c.path;
    request.headers = User();
    auto res = client.send(request);
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->body, c.body);
    if (c.status == 404) {
      EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain");
    }
    if (c.status == 200 && c.body.front() == '{') {
      EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
    }
  }
}

TEST_F(HttpEngineTest, EngineWideStepsRunForUnroutedRequestsToo) {
  httplib::Client client = Client();
  for (const char* path : {"/items/1", "/nowhere"}) {
    auto res = client.Get(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401) << path;
    EXPECT_EQ(res->body, "") << path;
  }
  auto wrong_method = client.Put("/items/1", "", "text/plain");
  ASSERT_TRUE(wrong_method);
  EXPECT_EQ(wrong_method->status, 401);

  const std::string log = AccessLogText();
  EXPECT_NE(log.find("| 401 |"), std::string::npos);
  EXPECT_NE(log.find("GET     \"/nowhere\" | Error #01: user id is empty\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("PUT     \"/items/1\" | Error #01: user id is empty\n"), std::string::npos);
}

TEST_F(HttpEngineTest, AccessLogWritesOneEscapedLinePerRequest) {
  httplib::Client client = Client();
  ASSERT_TRUE(client.Get("/items/7?q=x", User()));
  ASSERT_TRUE(client.Get("/a%0Ab%1B[31m", User()));  // a forged line break and escape code
  const std::string log = AccessLogText();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
  EXPECT_NE(log.find("| 200 |"), std::string::npos);
  EXPECT_NE(log.find(" 127.0.0.1 | GET     \"/items/7?q=x\"\n"), std::string::npos) << log;
  EXPECT_NE(log.find(R"("/a\nb\u001b[31m")"), std::string::npos) << log;
  EXPECT_EQ(log.rfind("[ADDRIX] ", 0), 0u);
}

TEST_F(HttpEngineTest, AbortStopsTheChain) {
  auto res = Client().Get("/api/abort", User());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  EXPECT_EQ(res->body, "");
  EXPECT_EQ(steps_after_abort_, 1);
  EXPECT_NE(AccessLogText().find("| 403 |"), std::string::npos);
  EXPECT_NE(AccessLogText().find("Error #01: not yours"), std::string::npos);
}

TEST_F(HttpEngineTest, RecoveryAnswers500WithoutTheExceptionText) {
  auto res = Client().Get("/api/throw", User());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  EXPECT_EQ(res->body, "");
  EXPECT_FALSE(AnyHeaderContains(res->headers, "secret"));
  EXPECT_FALSE(AnyHeaderContains(res->headers, "EXCEPTION"));
  const std::string errors = ErrorLogText();
  EXPECT_NE(errors.find("GET \"/api/throw\": secret detail"), std::string::npos) << errors;
  EXPECT_NE(AccessLogText().find("| 500 |"), std::string::npos);

  // The server goes on serving.
  auto next = Client().Get("/items/1", User());
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
}

TEST_F(HttpEngineTest, AnAnswerGivenBeforeAnExceptionStands) {
  auto res = Client().Get("/api/throw-after-answer", User());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 201);
  EXPECT_EQ(res->body, R"({"ok":true})");
  EXPECT_NE(ErrorLogText().find("late failure"), std::string::npos);
}

TEST(HttpEngineWithoutRecoveryTest, ExceptionsAreStillContained) {
  Engine engine;
  engine.Use([](Context& c) {
    if (!c.Header("X-Boom").empty()) throw std::runtime_error("step secret");
    c.Next();
  });
  engine.Group("/").GET("/x", [](Context&) { throw 42; });
  int port = 0;
  ASSERT_TRUE(engine.Start("127.0.0.1:0", &port).ok());
  httplib::Client client("127.0.0.1", port);
  for (const httplib::Headers& headers : {httplib::Headers{}, httplib::Headers{{"X-Boom", "1"}}}) {
    auto res = client.Get("/x", headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500);
    EXPECT_EQ(res->body, "");
    EXPECT_FALSE(AnyHeaderContains(res->headers, "secret"));
    EXPECT_FALSE(AnyHeaderContains(res->headers, "EXCEPTION"));
  }
}

TEST_F(HttpEngineTest, JsonReplacesInvalidUtf8) {
  auto res = Client().Get("/api/utf8", User());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(res->body, "{\"name\":\"a\xEF\xBF\xBD\xEF\xBF\xBD" "b\"}");
}

TEST_F(HttpEngineTest, BindsJsonBodies) {
  struct Case {
    std::string label, body, content_type;
    int status;
    std::string answer_or_error;
  };
  const std::vector<Case> cases = {
      {"valid", R"({"name":"a","count":2})", "application/json", 200, R"({"name":"a","count":2})"},
      {"no content type needed", R"({"name":"b","count":0})", "text/plain", 200,
       R"({"name":"b","count":0})"},
      {"empty body", "", "application/json", 400, "request body is empty"},
      {"invalid JSON", "{\"name\":", "application/json", 400, "parse error"},
      {"trailing garbage", R"({"name":"a","count":1} x)", "application/json", 400, "parse error"},
      {"wrong type", R"({"name":"a","count":"2"})", "application/json", 400, "type must be number"},
  };
  httplib::Client client = Client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto res = client.Post("/items/bind", User(), c.body, c.content_type.c_str());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(res->body, c.answer_or_error);
    } else {
      EXPECT_EQ(res->body, "");
      EXPECT_NE(AccessLogText().find(c.answer_or_error), std::string::npos);
    }
  }
}

// The JSON parser quotes the token it stopped at, which may be most of the
// body; the error keeps where and why, and an excerpt of the token.
TEST_F(HttpEngineTest, JsonErrorsHoldAnExcerptOfTheBody) {
  struct Case {
    std::string label, body;
    std::vector<std::string> error_holds;  // as the access log writes it
  };
  const std::vector<Case> cases = {
      {"unterminated text", "{\"name\":\"" + std::string(60000, 'X'),
       {"parse error at line 1, column 60010: syntax error while parsing value - invalid string: missing "
        "closing quote; last read: '\\\\\\\"XXXX",
        "XXXX...[cut, 60002 bytes]\n"}},
      {"number too large", "{\"count\":" + std::string(60000, '9') + "}",
       {"number overflow parsing '9999", "9999...[cut, 60001 bytes]\n"}},
      {"invalid UTF-8 in the token", "{\"name\":\"a\xff\"}",
       {"ill-formed UTF-8 byte; last read: '\\\\\\\"a\\\\xff'\n"}},
  };
  httplib::Client client = Client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const size_t before = AccessLogText().size();
    auto res = client.Post("/items/bind", User(), c.body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    const std::string log = AccessLogText().substr(before);
    EXPECT_LT(log.size(), 600u) << log.substr(0, 600);
    for (const std::string& part : c.error_holds) {
      EXPECT_NE(log.find(part), std::string::npos) << part << "\n" << log.substr(0, 600);
    }
  }
}

TEST_F(HttpEngineTest, BodilessRequestsAreAnsweredAtOnce) {
  // No Content-Length and no Transfer-Encoding: HTTP/1.1 says there is no
  // body, so the answer must not wait for the client to close. The client
  // gives up after 3 s, below the server's 5-second read timeout.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"POST /api/echo", "HTTP/1.1 200 OK"},
      {"POST /nowhere", "HTTP/1.1 404 Not Found"},
      {"DELETE /items/5", "HTTP/1.1 204 No Content"},
      {"PUT /items/5", "HTTP/1.1 404 Not Found"},
  };
  for (const auto& [request_line, status_line] : cases) {
    SCOPED_TRACE(request_line);
    const std::string answer =
        RawExchange(port_, request_line + " HTTP/1.1\r\nHost: test\r\nX-User: u1\r\n\r\n");
    EXPECT_EQ(answer.rfind(status_line + "\r\n", 0), 0u) << answer;
  }
}

TEST_F(HttpEngineTest, ReadsBodiesWithLengthOrChunked) {
  httplib::Client client = Client();
  auto with_length = client.Post("/api/echo", User(), "hello", "text/plain");
  ASSERT_TRUE(with_length);
  EXPECT_EQ(with_length->body, "hello");

  const std::string chunked = RawExchange(
      port_,
      "POST /api/echo HTTP/1.1\r\nHost: t\r\nX-User: u\r\nTransfer-Encoding: chunked\r\n\r\n"
      "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
  EXPECT_EQ(chunked.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << chunked;
  EXPECT_NE(chunked.find("\r\n\r\nabcde"), std::string::npos) << chunked;
}

TEST_F(HttpEngineTest, RefusesBodiesOverTheLimit) {
  httplib::Client client = Client();
  client.set_keep_alive(true);
  const std::string big(100 * 1024, 'x');

  auto with_length = client.Post("/api/echo", User(), big, "text/plain");
  ASSERT_TRUE(with_length);
  EXPECT_EQ(with_length->status, 413);
  EXPECT_EQ(with_length->body, "");

  // Chunked bodies have no length to check up front.
  auto chunked = client.Post(
      "/api/echo", User(),
      [&](size_t offset, httplib::DataSink& sink) {
        if (offset < big.size()) {
          sink.write(big.data() + offset, std::min<size_t>(8192, big.size() - offset));
        } else {
          sink.done();
        }
        return true;
      },
      "text/plain");
  ASSERT_TRUE(chunked);
  EXPECT_EQ(chunked->status, 413);

  // The body was consumed: the same connection carries the next request.
  auto next = client.Post("/api/echo", User(), "ok", "text/plain");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, "ok");

  // Without identity the identity step answers first, as for any request.
  auto anonymous = Client().Post("/api/echo", big, "text/plain");
  ASSERT_TRUE(anonymous);
  EXPECT_EQ(anonymous->status, 401);
}

TEST_F(HttpEngineTest, ParsesMultipartForms) {
  httplib::Client client = Client();
  const httplib::MultipartFormDataItems items = {
      {"type", "vcard", "", ""},
      {"netdiskPath", "", "", ""},
      {"file", std::string("BEGIN:VCARD\r\n\0\xff", 15), "a.vcf", "text/vcard"},
  };
  auto res = client.Post("/api/form", User(), items);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  const nlohmann::json answer = nlohmann::json::parse(res->body);
  EXPECT_EQ(answer["type"], "vcard");
  EXPECT_EQ(answer["hasPath"], true);
  EXPECT_EQ(answer["fileAsValue"], "");  // a file part is not a field
  EXPECT_EQ(answer["filename"], "a.vcf");
  EXPECT_EQ(answer["size"], 15);  // binary content kept as sent

  struct Case {
    std::string label, body, content_type;
    std::string error;
  };
  const std::vector<Case> unreadable = {
      {"not a form", "{}", "application/json", "isn't multipart/form-data"},
      {"no boundary", "x", "multipart/form-data", "multipart"},
      {"broken form", "--b\r\nno headers", "multipart/form-data; boundary=b", "multipart"},
  };
  for (const Case& c : unreadable) {
    SCOPED_TRACE(c.label);
    auto bad = Client().Post("/api/form", User(), c.body, c.content_type.c_str());
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 502);
    EXPECT_NE(AccessLogText().find(c.error), std::string::npos);
  }
}

TEST_F(HttpEngineTest, HeaderReadsTheFirstValueInAnyCase) {
  auto res = Client().Get("/api/header", {{"X-User", "u"}, {"X-Multi", "first"}, {"x-multi", "second"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "first");
  auto absent = Client().Get("/api/header", User());
  ASSERT_TRUE(absent);
  EXPECT_EQ(absent->body, "");
}

// Which header bytes are acceptable is for the steps that read the header
// to say: the engine serves the request and hands every value over whole,
// as cpp-httplib gives it (%XX decoded). Clients refuse to send such
// headers, so these go over a raw socket.
TEST_F(HttpEngineTest, LeavesHeaderBytesToTheSteps) {
  struct Case {
    const char* label;
    std::string value;  // as sent
    std::string read;   // as a step reads it
  } cases[] = {
      {"NUL ending a value", std::string("u2\0", 3), std::string("u2\0", 3)},
      {"NUL inside a value", std::string("u1\0/../u2", 9), std::string("u1\0/../u2", 9)},
      {"escaped NUL", "u2%00", std::string("u2\0", 3)},
      {"escaped line feed", "line1%0Aline2", "line1\nline2"},
      {"CR inside a value", "a\rb", "a\rb"},
      {"escape character", "\x1b[31m", "\x1b[31m"},
      {"DEL", "a\x7f", "a\x7f"},
      {"tab", "a\tb", "a\tb"},
      {"bytes above ASCII", "\xc3\xbc \xff", "\xc3\xbc \xff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The request is served, its body with it (an unknown header name with
    // a control byte beside).
    const std::string echo = RawExchange(
        port_, "POST /api/echo HTTP/1.1\r\nHost: test\r\nX-User: u1\r\nX-Multi: " + c.value +
                   "\r\nX-\x01Other: a\r\nContent-Length: 4\r\nConnection: close\r\n\r\nbody");
    EXPECT_EQ(echo.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << echo;
    EXPECT_EQ(echo.substr(echo.find("\r\n\r\n") + 4), "body");
    const std::string read = RawExchange(
        port_, "GET /api/header HTTP/1.1\r\nHost: test\r\nX-User: u1\r\nX-Multi: " + c.value +
                   "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(read.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << read;
    EXPECT_EQ(read.substr(read.find("\r\n\r\n") + 4), c.read);
  }
}

TEST_F(HttpEngineTest, DataAddsHeadersWithOneContentLength) {
  auto res = Client().Get("/api/download", User());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "BEGIN:VCARD\r\n");
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/octet-stream");
  EXPECT_EQ(res->get_header_value("Content-Disposition"),
            "attachment; filename=通讯录备份-u-202401011200.vcf");
  EXPECT_EQ(res->get_header_value_count("Content-Length"), 1u);
  EXPECT_EQ(res->get_header_value("Content-Length"), "13");
}

TEST_F(HttpEngineTest, RefusesHugeHeaderBlocks) {
  // 1100 headers of 1 KiB: over the default 1 MiB limit, though each line
  // is short enough for cpp-httplib.
  httplib::Headers headers = User();
  for (int i = 0; i < 1100; ++i) headers.emplace("X-Filler-" + std::to_string(i), std::string(1000, 'f'));
  httplib::Client client = Client();
  auto get = client.Get("/items/1", headers);
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 431);
  auto post = client.Post("/api/echo", headers, "body", "text/plain");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 431);
}

TEST_F(HttpEngineTest, LongRequestsDoNotBlockOthers) {
  // More held requests than cpp-httplib's default pool has threads; the
  // release request must still be served while they wait.
  constexpr int kHeld = 24;
  std::vector<std::future<std::string>> held;
  for (int i = 0; i < kHeld; ++i) {
    held.push_back(std::async(std::launch::async, [this] {
      httplib::Client client("127.0.0.1", port_);
      client.set_read_timeout(30, 0);
      auto res = client.Get("/api/slow", User());
      return res ? res->body : "failed: " + httplib::to_string(res.error());
    }));
  }
  // Let the held requests reach the server first (not needed for
  // correctness: the release is valid in any order).
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto release = Client().Get("/api/release", User());
  ASSERT_TRUE(release);
  EXPECT_EQ(release->status, 200);
  for (auto& result : held) EXPECT_EQ(result.get(), "released");
}

TEST(HttpEngineListenTest, ReportsAddressesThatCannotBeListenedOn) {
  Engine first;
  int port = 0;
  ASSERT_TRUE(first.Start("127.0.0.1:0", &port).ok());

  Engine second;
  int unused = 0;
  const std::string taken = "127.0.0.1:" + std::to_string(port);
  util::Status status = second.Start(taken, &unused);
  EXPECT_EQ(status.message(), "listen tcp " + taken + ": bind: address already in use");

  EXPECT_EQ(second.ListenAndServe("6002").message(),
            "listen tcp 6002: address 6002: missing port in address");
}

TEST(HttpEngineListenTest, ListenAndServeReturnsAfterStop) {
  Engine engine;
  engine.Group("/").GET("/ping", [](Context& c) { c.Data(200, "text/plain", "pong"); });
  std::promise<util::Status> served;
  std::thread server([&] { served.set_value(engine.ListenAndServe("127.0.0.1:0")); });
  engine.Stop();
  server.join();
  EXPECT_TRUE(served.get_future().get().ok());
}

// Whichever thread serves: Stop closes the listener at once, and returns
// only once the request under way has been answered.
TEST(HttpEngineListenTest, StopClosesTheListenerAndWaitsForTheRequestsUnderWay) {
  for (const bool listen_and_serve : {false, true}) {
    SCOPED_TRACE(listen_and_serve ? "ListenAndServe" : "Start");
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Tells this engine from any other server on the port.
    const std::string self = std::to_string(reinterpret_cast<uintptr_t>(&entered));
    auto make_engine = [&] {
      auto engine = std::make_unique<Engine>();
      engine->Group("/").GET("/slow", [&](Context& c) {
        entered.set_value();
        released.wait();
        c.Data(200, "text/plain", "done");
      });
      engine->Group("/").GET("/self", [&](Context& c) { c.Data(200, "text/plain", self); });
      return engine;
    };
    std::unique_ptr<Engine> engine;
    int port = 0;
    std::future<util::Status> served;
    if (listen_and_serve) {
      // ListenAndServe names no port it got: take one that was free a
      // moment ago, and again should another program take it meanwhile.
      for (int attempt = 0; attempt < 20 && !engine; ++attempt) {
        Engine probe;
        ASSERT_TRUE(probe.Start("127.0.0.1:0", &port).ok());
        probe.Stop();
        auto candidate = make_engine();
        served = std::async(std::launch::async, [serving = candidate.get(), port] {
          return serving->ListenAndServe("127.0.0.1:" + std::to_string(port));
        });
        for (int i = 0; i < 500; ++i) {
          if (served.wait_for(std::chrono::seconds(0)) == std::future_status::ready) break;  // port taken
          auto r = httplib::Client("127.0.0.1", port).Get("/self");
          if (r && r->body == self) {
            engine = std::move(candidate);
            break;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!engine) {
          candidate->Stop();
          static_cast<void>(served.get());  // another program had the port
        }
      }
      ASSERT_TRUE(engine) << "no free port could be served";
    } else {
      engine = make_engine();
      ASSERT_TRUE(engine->Start("127.0.0.1:0", &port).ok());
    }
    auto answer = std::async(std::launch::async, [port] {
      httplib::Client client("127.0.0.1", port);
      client.set_read_timeout(60, 0);  // the request is held until the listener is seen closed
      auto r = client.Get("/slow");
      return r ? std::to_string(r->status) + " " + r->body : std::string("no answer");
    });
    entered.get_future().wait();

    auto stopped = std::async(std::launch::async, [&] { engine->Stop(); });
    bool refused = false;
    for (int i = 0; i < 500 && !refused; ++i) {
      refused = !Connects(port);
      if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(refused) << "the listener still accepts after Stop";
    EXPECT_EQ(stopped.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "Stop returned with a request under way";
    release.set_value();
    stopped.get();
    EXPECT_EQ(answer.get(), "200 done");
    if (listen_and_serve) {
      EXPECT_TRUE(served.get().ok());
    }
  }
}

// A client that sends `head` at once and then `tail` a byte every 50 ms,
// and reads what comes back 4 KB every 50 ms, until the server closes the
// connection (20 s at most).
class SlowClient {
 public:
  SlowClient(int port, std::string head, std::string tail)
      : done_(std::async(std::launch::async, [=, this] { return Run(port, head, tail); })) {}

  // From now on sends and reads at full speed, and tells what came back
  // once the connection has ended within `within`: "no answer", "answer"
  // (one whole, by its Content-Length) or "cut answer".
  std::string Outcome(std::chrono::milliseconds within) {
    hurry_ = true;
    if (done_.wait_for(within) != std::future_status::ready) return "still open";
    return done_.get();
  }

 private:
  std::string Run(int port, const std::string& head, const std::string& tail) {
    const int fd = ConnectLoopback(port, 64 * 1024);  // a slow reader's answer waits in the server
    if (fd < 0) return "no connection";
    send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    std::string answer;
    size_t sent = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      if (sent < tail.size() && send(fd, &tail[sent], 1, MSG_NOSIGNAL) == 1) ++sent;
      char buf[4096];
      const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) break;  // closed
      if (n > 0) answer.append(buf, static_cast<size_t>(n));
      if (!hurry_ || n < 0) std::this_thread::sleep_for(std::chrono::milliseconds(hurry_ ? 1 : 50));
    }
    close(fd);
    if (answer.empty()) return "no answer";
    return WholeAnswer(answer) ? "answer" : "cut answer";
  }

  std::atomic<bool> hurry_{false};
  std::future<std::string> done_;
};

// Stop ends whatever clients do: after the grace, a request still being
// received runs no route and gets no answer, an answer still being sent is
// cut, and steps still running answer when they end, within a short time.
// An idle kept-alive connection closes at once.
TEST(HttpEngineListenTest, StopEndsSlowClientsAfterTheGrace) {
  constexpr auto kGrace = std::chrono::milliseconds(1000);
  const std::string big(size_t{32} << 20, 'b');  // more than the sockets hold
  const std::string get = " HTTP/1.1\r\nHost: t\r\n\r\n";
  struct Case {
    const char* name;
    std::string head;  // sent at once
    std::string tail;  // then a byte every 50 ms
    bool held;         // the route's steps end only after the grace
    const char* outcome;
    bool stops_before_grace;
  };
  const Case cases[] = {
      {"a body sent slowly", "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 2000\r\n\r\n",
       std::string(2000, 'x'), false, "no answer", false},
      {"headers sent slowly", "",
       "GET /small HTTP/1.1\r\nHost: t\r\nX-Pad: " + std::string(400, 'x'), false, "no answer",
       false},
      {"an answer read slowly", "GET /big" + get, "", false, "cut answer", false},
      {"steps that end after the grace", "GET /held" + get, "", true, "answer", false},
      {"a big answer of steps that end after the grace, read slowly", "GET /held?big=1" + get, "",
       true, "cut answer", false},
      {"an idle kept-alive connection", "GET /small" + get, "", false, "answer", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> posts{0};
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    Engine engine;
    engine.Group("/").POST("/echo", [&](Context& ctx) {
      ++posts;
      ctx.Data(200, "text/plain", ctx.Body());
    });
    engine.Group("/").GET("/small", [](Context& ctx) { ctx.Data(200, "text/plain", "small"); });
    engine.Group("/").GET("/big", [&](Context& ctx) { ctx.Data(200, "text/plain", big); });
    engine.Group("/").GET("/held", [&](Context& ctx) {
      entered.set_value();
      released.wait_for(std::chrono::seconds(20));
      ctx.Data(200, "text/plain", ctx.Query("big").empty() ? std::string("done") : big);
    });
    int port = 0;
    ASSERT_TRUE(engine.Start("127.0.0.1:0", &port).ok());

    SlowClient client(port, c.head, c.tail);
    if (c.held) {
      entered.get_future().wait();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    const auto began = std::chrono::steady_clock::now();
    auto stopped = std::async(std::launch::async, [&] { engine.Stop(kGrace); });
    if (c.held) {
      std::this_thread::sleep_for(kGrace + std::chrono::milliseconds(300));
      release.set_value();
    }
    // The grace, the steps' end, the answer's second, and a margin for a
    // loaded machine: still far short of the 20 s a client holds a stop
    // that waits for it.
    const bool ended =
        stopped.wait_for(kGrace + std::chrono::seconds(8)) == std::future_status::ready;
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_TRUE(ended) << "Stop still waits for the client";
    if (c.stops_before_grace) {
      EXPECT_LT(took, kGrace);
    }
    EXPECT_EQ(client.Outcome(std::chrono::seconds(5)), c.outcome);
    EXPECT_EQ(posts, 0) << "a route ran for a request never received whole";
    if (!c.held) release.set_value();
    if (!ended) stopped.wait();  // the client gives up after 20 s
  }
}

TEST(HttpEngineListenTest, EmptyHostListensOnEveryInterface) {
  Engine engine;
  engine.Group("/").GET("/ping", [](Context& c) { c.Data(200, "text/plain", "pong"); });
  int port = 0;
  ASSERT_TRUE(engine.Start(":0", &port).ok());
  auto v4 = httplib::Client("127.0.0.1", port).Get("/ping");
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->body, "pong");
}

// The answers a connection carries until the server closes it (or stays
// silent for 5 seconds): each as its status line, its Connection header
// ("-" for none) and its body.
std::vector<std::string> AnswersUntilClose(int fd) {
  timeval timeout{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string bytes;
  char buf[4096];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) bytes.append(buf, static_cast<size_t>(n));
  std::vector<std::string> answers;
  while (!bytes.empty()) {
    const size_t end = bytes.find("\r\n\r\n");
    if (end == std::string::npos) {
      answers.push_back("unfinished: " + bytes);
      break;
    }
    const std::string head = bytes.substr(0, end + 2);
    auto header = [&](const std::string& name) {
      const size_t at = head.find("\r\n" + name + ": ");
      if (at == std::string::npos) return std::string("-");
      const size_t from = at + name.size() + 4;
      return head.substr(from, head.find("\r\n", from) - from);
    };
    const std::string length = header("Content-Length");
    const size_t body = length == "-" ? 0 : std::stoul(length);
    answers.push_back(head.substr(0, head.find("\r\n")) + " | " + header("Connection") + " | " +
                      bytes.substr(end + 4, body));
    bytes.erase(0, end + 4 + body);
  }
  return answers;
}

// An engine whose POST /count counts the requests it ran for and echoes
// their bodies.
class CountingEngine {
 public:
  explicit CountingEngine(size_t workers = Engine::kMaxWorkers,
                          std::chrono::milliseconds head_time = Engine::kDefaultHeadTime) {
    engine_.SetMaxWorkers(workers);
    engine_.SetHeadTime(head_time);
    engine_.Group("/").POST("/count", [this](Context& c) {
      ++posts_;
      c.Data(200, "text/plain", c.Body());
    });
    engine_.Group("/").GET("/ping", [](Context& c) { c.Data(200, "text/plain", "pong"); });
    engine_.Group("/").GET("/held", [this](Context& c) {
      entered_.set_value();
      released_.wait_for(std::chrono::seconds(20));
      c.Data(200, "text/plain", "held");
    });
    started_ = engine_.Start("127.0.0.1:0", &port_).ok();
  }

  Engine engine_;
  int port_ = 0;
  bool started_ = false;
  std::atomic<int> posts_{0};
  std::promise<void> entered_;
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
};

// Requests sent in one write are each answered, in order; a request whose
// bytes after its head cannot be told from the next request's is answered
// with "Connection: close", and the connection ends there.
TEST(HttpEngineConnectionTest, AnswersRequestsSentTogetherInOrder) {
  const std::string get = "GET /ping HTTP/1.1\r\nHost: t\r\n\r\n";
  const std::string post = "POST /count HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\n\r\nabc";
  const std::string last = "GET /ping HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n";
  const std::string pong = "HTTP/1.1 200 OK | - | pong";
  const std::string pong_last = "HTTP/1.1 200 OK | close | pong";
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> answers;
  };
  const Case cases[] = {
      {"two", get + last, {pong, pong_last}},
      {"three, a body between", get + post + last,
       {pong, "HTTP/1.1 200 OK | - | abc", pong_last}},
      {"three, the first a GET with a body",
       "GET /ping HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\n\r\nhello" + get + last,
       {pong_last}},
      {"two, the first a malformed length", 
       "POST /count HTTP/1.1\r\nHost: t\r\nContent-Length: x\r\n\r\n" + last,
       {"HTTP/1.1 400 Bad Request | close | "}},
  };
  CountingEngine server;
  ASSERT_TRUE(server.started_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = ConnectLoopback(server.port_);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(c.bytes.size()));
    EXPECT_EQ(AnswersUntilClose(fd), c.answers);
    close(fd);
  }
}

// A Content-Length that does not say where the body ends is refused before
// any step runs, and the connection closes; equal repeated values stand.
TEST(HttpEngineConnectionTest, RefusesMalformedContentLength) {
  struct Case {
    const char* name;
    std::string headers;  // the Content-Length lines
    const char* status;
  };
  const Case cases[] = {
      {"letters", "Content-Length: abc\r\n", "400"},
      {"digits then letters", "Content-Length: 3a\r\n", "400"},
      {"hexadecimal", "Content-Length: 0x3\r\n", "400"},
      {"a minus sign", "Content-Length: -3\r\n", "400"},
      {"a plus sign", "Content-Length: +3\r\n", "400"},
      {"two numbers in one", "Content-Length: 3 3\r\n", "400"},
      {"a list of different values", "Content-Length: 3, 4\r\n", "400"},
      {"two different headers", "Content-Length: 3\r\nContent-Length: 4\r\n", "400"},
      {"a list with an empty value", "Content-Length: 3,\r\n", "400"},
      {"plain", "Content-Length: 3\r\n", "200"},
      {"leading zeros", "Content-Length: 003\r\n", "200"},
      {"a list of equal values", "Content-Length: 3, 3\r\n", "200"},
      {"two equal headers", "Content-Length: 3\r\nContent-Length: 3\r\n", "200"},
  };
  for (const char* method : {"POST", "GET"}) {
    CountingEngine server;
    ASSERT_TRUE(server.started_);
    const bool post = std::string(method) == "POST";
    int routed = 0;  // the requests /count should have run for
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(method) + ", " + c.name);
      const std::string answer = RawExchange(
          server.port_, std::string(method) + (post ? " /count" : " /ping") +
                            " HTTP/1.1\r\nHost: t\r\n" + c.headers + "\r\nabc");
      EXPECT_EQ(answer.substr(0, 12), std::string("HTTP/1.1 ") + c.status) << answer;
      if (std::string(c.status) == "400") {
        EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << answer;
      } else if (post) {
        EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), "abc");
        ++routed;
      }
    }
    EXPECT_EQ(server.posts_, routed) << "a route ran for a malformed length";
  }
}

// Clients that send a request's head a byte at a time hold no worker: with
// one worker, an ordinary request is answered while they send, and each of
// them is answered 408 and closed once its head has taken the head time.
TEST(HttpEngineConnectionTest, SlowHeadsHoldNoWorkerAndEndAtTheHeadTime) {
  constexpr auto kHeadTime = std::chrono::milliseconds(1500);
  constexpr int kSlow = 20;
  CountingEngine server(1, kHeadTime);
  ASSERT_TRUE(server.started_);
  const std::string head = "GET /ping HTTP/1.1\r\nHost: t\r\nX-Pad: " + std::string(1000, 'p');
  std::vector<int> slow;
  for (int i = 0; i < kSlow; ++i) {
    const int fd = ConnectLoopback(server.port_);
    ASSERT_GE(fd, 0);
    slow.push_back(fd);
  }
  // Every slow client sends a byte every 50 ms for up to 20 s, or until
  // the server closes its connection.
  std::atomic<bool> stop_sending{false};
  std::vector<std::string> outcomes(kSlow, "still open");
  std::thread senders([&] {
    std::vector<bool> ended(kSlow, false);
    std::vector<std::string> got(kSlow);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    size_t sent = 0;
    for (int open = kSlow; open > 0 && std::chrono::steady_clock::now() < until && !stop_sending;
         ++sent) {
      for (int i = 0; i < kSlow; ++i) {
        if (ended[i]) continue;
        send(slow[i], &head[sent % head.size()], 1, MSG_NOSIGNAL);
        char buf[256];
        ssize_t n;
        while ((n = recv(slow[i], buf, sizeof buf, MSG_DONTWAIT)) > 0) got[i].append(buf, n);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
          ended[i] = true;
          --open;
          outcomes[i] = got[i].substr(0, got[i].find("\r\n"));
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  // While they send: the one worker is free for an ordinary request.
  httplib::Client client("127.0.0.1", server.port_);
  client.set_read_timeout(10, 0);
  auto ping = client.Get("/ping");
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->body, "pong");
  senders.join();
  for (int fd : slow) close(fd);
  for (const std::string& outcome : outcomes) EXPECT_EQ(outcome, "HTTP/1.1 408 Request Timeout");
}

// The number of bytes waiting unread in this process's end of the TCP
// connection whose other end is the socket `peer`; -1 when none is found.
int ServerUnreadBytes(int peer) {
  sockaddr_storage want{};
  socklen_t want_length = sizeof want;
  getsockname(peer, reinterpret_cast<sockaddr*>(&want), &want_length);
  for (int fd = 0; fd < 4096; ++fd) {
    sockaddr_storage other{};
    socklen_t length = sizeof other;
    if (fd == peer || getpeername(fd, reinterpret_cast<sockaddr*>(&other), &length) != 0) continue;
    if (length == want_length && std::memcmp(&other, &want, length) == 0) {
      int unread = 0;
      ioctl(fd, FIONREAD, &unread);
      return unread;
    }
  }
  return -1;
}

// A request whose body is whole, but whose steps have not begun when the
// stop cuts the connections (it waits for the one worker), runs no route.
TEST(HttpEngineConnectionTest, ARequestWholeButNotBegunAtTheCutRunsNoRoute) {
  constexpr auto kGrace = std::chrono::milliseconds(300);
  CountingEngine server(1);
  ASSERT_TRUE(server.started_);
  // The one worker runs /held until released.
  auto held = std::async(std::launch::async, [&] {
    return RawExchange(server.port_, "GET /held HTTP/1.1\r\nHost: t\r\n\r\n");
  });
  server.entered_.get_future().wait();
  const int waiting = ConnectLoopback(server.port_);
  ASSERT_GE(waiting, 0);
  const std::string post = "POST /count HTTP/1.1\r\nHost: t\r\nContent-Length: 4\r\n\r\nbody";
  send(waiting, post.data(), post.size(), MSG_NOSIGNAL);
  // Wait until the server has read it all: its head is whole, it waits for
  // a worker.
  for (int i = 0; i < 1000 && ServerUnreadBytes(waiting) != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(ServerUnreadBytes(waiting), 0);

  auto stopped = std::async(std::launch::async, [&] { server.engine_.Stop(kGrace); });
  // The cut ends the waiting request's connection: it reads the end.
  timeval timeout{10, 0};
  setsockopt(waiting, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  char buf[256];
  std::string answer;
  ssize_t n;
  while ((n = recv(waiting, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<size_t>(n));
  EXPECT_EQ(n, 0) << "the cut did not end the waiting connection";
  server.release_.set_value();
  stopped.get();
  close(waiting);
  EXPECT_EQ(held.get().substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_EQ(answer, "");
  EXPECT_EQ(server.posts_, 0) << "a route ran for a request cut before its steps began";
}

// A body cut off by its client runs no route, a form's neither: no step
// could answer it.
TEST(HttpEngineConnectionTest, ABodyCutOffRunsNoRoute) {
  CountingEngine server;
  ASSERT_TRUE(server.started_);
  for (const char* type : {"text/plain", "multipart/form-data; boundary=B"}) {
    SCOPED_TRACE(type);
    const int fd = ConnectLoopback(server.port_);
    ASSERT_GE(fd, 0);
    const std::string head = std::string("POST /count HTTP/1.1\r\nHost: t\r\nContent-Type: ") + type +
                             "\r\nContent-Length: 1000\r\n\r\n--B\r\nContent-Disposition: form-data; "
                             "name=\"file\"; filename=\"a.vcf\"\r\n\r\nBEGIN:VCARD";
    send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    shutdown(fd, SHUT_WR);
    const std::vector<std::string> answers = AnswersUntilClose(fd);
    close(fd);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].substr(0, 12), "HTTP/1.1 400");
  }
  EXPECT_EQ(server.posts_, 0);
}

}  // namespace
}  // namespace http
