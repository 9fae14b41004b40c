#ifndef ADDRIX_BENCH_RAW_HTTP_H_
#define ADDRIX_BENCH_RAW_HTTP_H_

#include <string>
#include <vector>

namespace bench {

// One HTTP/1.1 connection to 127.0.0.1 over a plain socket: a request goes
// out from one prepared buffer and the answer comes into one buffer with
// room for it, in large reads, so the client adds next to nothing to what a
// benchmark measures (a general client reads in small pieces, polling before
// each, into a growing string). Answers carry Content-Length or come in
// chunks; the connection is kept alive between exchanges. An answer whose
// body is not kept passes through a buffer of a read or a chunk.
class RawHttpConnection {
 public:
  explicit RawHttpConnection(int port) : port_(port) {}
  ~RawHttpConnection();
  RawHttpConnection(const RawHttpConnection&) = delete;
  RawHttpConnection& operator=(const RawHttpConnection&) = delete;

  // Sends `request` (its complete bytes) and reads one answer: its status,
  // or 0 when the exchange fails. The body goes to `*body` when given.
  int Exchange(const std::string& request, std::string* body = nullptr);
  // The size of the last answer's body.
  size_t body_bytes() const { return body_bytes_; }

 private:
  bool Connect();
  void Close();

  // Reads more into buffer_ after its unread bytes; false at the end of the
  // connection.
  bool ReadMore();

  int port_;
  int fd_ = -1;
  // Bytes read: [begin_, end_) not taken yet. Reads go straight into its
  // room, which is kept from answer to answer; taken bytes are dropped once
  // a read, not once a chunk, so a read of many chunks is not moved again
  // for each.
  std::string buffer_;
  size_t begin_ = 0, end_ = 0;
  size_t body_bytes_ = 0;
};

// "GET path" with the identity headers of `uid` and `device`.
std::string GetRequest(const std::string& path, const std::string& uid, const std::string& device);

// "POST path" with the identity headers, `content_type` and `body`.
std::string PostRequest(const std::string& path, const std::string& uid, const std::string& device,
                        const std::string& content_type, const std::string& body);

// A multipart/form-data body and its content type: one part per entry, a
// file part when `filename` is set.
struct FormPart {
  std::string name;
  std::string content;
  std::string filename;
};
struct Form {
  std::string content_type;
  std::string body;
};
Form MultipartForm(const std::vector<FormPart>& parts);

}  // namespace bench

#endif  // ADDRIX_BENCH_RAW_HTTP_H_
