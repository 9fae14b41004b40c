// Answers made in pieces (Context::DataInPieces), seen from a raw client:
// the framing each kind of answer gets, and what a failure before and after
// the first piece leaves the client with.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "http/context.h"
#include "http/engine.h"
#include "http/loopback_client_test_util.h"

namespace http {
namespace {

// An answer as the client reads it.
struct Answer {
  int status = 0;
  bool chunked = false;
  bool has_length = false;
  bool whole = false;  // the body ended as its framing says it ends, with nothing after it
  size_t end = 0;      // where the answer ended (when its framing ends it)
  std::string body;
};

Answer Parse(const std::string& raw) {
  Answer a;
  const size_t head_end = raw.find("\r\n\r\n");
  if (raw.rfind("HTTP/1.1 ", 0) != 0 || head_end == std::string::npos) return a;
  a.status = std::atoi(raw.c_str() + 9);
  const std::string head = raw.substr(0, head_end + 2);
  a.chunked = head.find("\r\nTransfer-Encoding: chunked\r\n") != std::string::npos;
  const size_t length_at = head.find("\r\nContent-Length: ");
  a.has_length = length_at != std::string::npos;
  size_t at = head_end + 4;
  if (a.has_length) {
    const size_t length = std::stoul(head.substr(length_at + 18));
    a.body = raw.substr(at, length);
    a.end = at + a.body.size();
    a.whole = raw.size() - at == length;
    return a;
  }
  while (a.chunked) {
    const size_t line_end = raw.find("\r\n", at);
    if (line_end == std::string::npos) return a;
    const size_t size = std::stoul(raw.substr(at, line_end - at), nullptr, 16);
    at = line_end + 2;
    if (raw.size() < at + size + 2 || raw.compare(at + size, 2, "\r\n") != 0) return a;
    a.body.append(raw, at, size);
    at += size + 2;
    if (size == 0) {
      a.end = at;
      a.whole = at == raw.size();
      return a;
    }
  }
  return a;
}

// GET /pieces/N/F answers N pieces of kPieceBytes, each of one letter ("a",
// "b", ...); piece F (1-based; 0: none) fails, which the route answers 500.
std::string Expected(int pieces) {
  std::string body;
  for (int i = 0; i < pieces; ++i) body.append(Context::kPieceBytes, static_cast<char>('a' + i));
  return body;
}

class AnswerInPieces : public testing::Test {
 protected:
  void SetUp() override {
    engine_.Group("/").GET("/pieces/:n/:fail", [](Context& c) {
      const int n = std::stoi(c.Param("n"));
      const int fail = std::stoi(c.Param("fail"));
      auto made = std::make_shared<int>(0);
      util::Status s = c.DataInPieces(200, "text/plain", [n, fail, made](std::string* out, bool* last) {
        if (++*made == fail) return util::Status::Error("piece " + std::to_string(fail) + " fails");
        out->append(Context::kPieceBytes, static_cast<char>('a' + *made - 1));
        *last = *made == n;
        return util::Status();
      }, {{"X-Pieces", "yes"}});
      if (!s.ok()) c.AbortWithError(500, s.message());
    });
    ASSERT_TRUE(engine_.Start("127.0.0.1:0", &port_).ok());
  }
  void TearDown() override { engine_.Stop(); }

  Answer Get(const std::string& path, const std::string& version = "HTTP/1.1") {
    return Parse(test_client::ExchangeUntilClose(port_, "GET " + path + " " + version + "\r\nHost: t\r\nConnection: close\r\n\r\n", 10));
  }

  Engine engine_;
  int port_ = 0;
};

TEST_F(AnswerInPieces, FramingAndFailures) {
  struct Case {
    const char* path;
    const char* version;
    int status;
    bool chunked;  // else Content-Length
    bool whole;
    std::string body;  // of a whole answer
  };
  const Case cases[] = {
      // One piece: answered as Data answers.
      {"/pieces/1/0", "HTTP/1.1", 200, false, true, Expected(1)},
      // More: chunks, the same bytes.
      {"/pieces/3/0", "HTTP/1.1", 200, true, true, Expected(3)},
      // The first piece fails: nothing has gone, the route answers.
      {"/pieces/3/1", "HTTP/1.1", 500, false, true, ""},
      // A later piece fails: the connection closes before the last chunk.
      {"/pieces/3/2", "HTTP/1.1", 200, true, false, ""},
      {"/pieces/3/3", "HTTP/1.1", 200, true, false, ""},
      // HTTP/1.0 takes no chunks: the body is made whole first, so a failure
      // still answers.
      {"/pieces/3/0", "HTTP/1.0", 200, false, true, Expected(3)},
      {"/pieces/3/3", "HTTP/1.0", 500, false, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " " + c.path);
    const Answer a = Get(c.path, c.version);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.chunked, c.chunked);
    EXPECT_EQ(a.has_length, !c.chunked);
    EXPECT_EQ(a.whole, c.whole);
    if (c.whole) {
      EXPECT_TRUE(a.body == c.body) << a.body.size() << " bytes, want " << c.body.size();
    }
  }
}

// An answer in chunks ends with its closing chunk and leaves the connection
// open: the next request on it is answered too.
TEST_F(AnswerInPieces, ChunkedAnswersKeepTheConnection) {
  const std::string raw = test_client::ExchangeUntilClose(
      port_,
      "GET /pieces/3/0 HTTP/1.1\r\nHost: t\r\n\r\n"
      "GET /pieces/2/0 HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n",
      10);
  const Answer first = Parse(raw);
  EXPECT_TRUE(first.chunked);
  EXPECT_TRUE(first.body == Expected(3)) << first.body.size() << " bytes";
  ASSERT_GT(first.end, 0u);
  const Answer second = Parse(raw.substr(first.end));
  EXPECT_EQ(second.status, 200);
  EXPECT_TRUE(second.chunked);
  EXPECT_TRUE(second.whole);
  EXPECT_TRUE(second.body == Expected(2)) << second.body.size() << " bytes";
}

}  // namespace
}  // namespace http
