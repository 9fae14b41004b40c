#include "bench/raw_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace bench {
namespace {

constexpr size_t kRead = 256 << 10;

// The value of the header `name` ("Content-Length:") in `head`, the header
// block; nullptr when absent.
const char* HeaderValue(const std::string& head, const char* name) {
  const size_t len = std::strlen(name);
  for (size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at)) {
    at += 2;
    if (strncasecmp(head.c_str() + at, name, len) == 0) return head.c_str() + at + len;
  }
  return nullptr;
}

}  // namespace

RawHttpConnection::~RawHttpConnection() { Close(); }

void RawHttpConnection::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  buffer_.clear();
}

bool RawHttpConnection::Connect() {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval timeout{30, 0};
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    Close();
    return false;
  }
  return true;
}

int RawHttpConnection::Exchange(const std::string& request, std::string* body) {
  if (fd_ < 0 && !Connect()) return 0;
  for (size_t sent = 0; sent < request.size();) {
    const ssize_t n = send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      Close();
      return 0;
    }
    sent += static_cast<size_t>(n);
  }
  // Reads more onto buffer_ (which keeps its room from answer to answer);
  // false at the end of the connection.
  auto read_more = [&] {
    scratch_.resize(kRead);
    const ssize_t n = recv(fd_, scratch_.data(), scratch_.size(), 0);
    if (n > 0) buffer_.append(scratch_.data(), static_cast<size_t>(n));
    return n > 0;
  };
  size_t head_end;
  while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (!read_more()) {
      Close();
      return 0;
    }
  }
  const std::string head = buffer_.substr(0, head_end + 2);
  const char* length_text = HeaderValue(head, "Content-Length:");
  const char* coding = HeaderValue(head, "Transfer-Encoding:");
  const bool chunked = coding != nullptr && strncasecmp(coding, " chunked", 8) == 0;
  const long length = length_text != nullptr ? std::atol(length_text) : -1;
  if (head.rfind("HTTP/1.1 ", 0) != 0 || (length < 0 && !chunked)) {
    Close();
    return 0;
  }
  if (body != nullptr) body->clear();
  body_bytes_ = 0;
  // The body's bytes from buffer_[at, at + n): kept when asked for, and
  // dropped from buffer_ as they are read, which then holds no more than a
  // read or a chunk.
  auto take = [&](size_t at, size_t n) {
    if (body != nullptr) body->append(buffer_, at, n);
    body_bytes_ += n;
  };
  size_t at = head_end + 4;
  if (!chunked) {
    // Room for the whole body when it is kept, so that it arrives with no copy.
    if (body != nullptr) body->reserve(static_cast<size_t>(length));
    for (size_t left = static_cast<size_t>(length); left > 0;) {
      if (buffer_.size() == at && !read_more()) {
        Close();
        return 0;
      }
      const size_t n = std::min(left, buffer_.size() - at);
      take(at, n);
      left -= n;
      buffer_.erase(0, at + n);
      at = 0;
    }
    buffer_.erase(0, at);  // the head, when there was no body
  } else {
    // Chunks: a hex size line, the data, CR LF; the last has size 0 (no
    // trailers are sent).
    while (true) {
      size_t line_end;
      while ((line_end = buffer_.find("\r\n", at)) == std::string::npos) {
        if (!read_more()) {
          Close();
          return 0;
        }
      }
      const size_t size = std::strtoul(buffer_.c_str() + at, nullptr, 16);
      at = line_end + 2;
      while (buffer_.size() < at + size + 2) {
        if (!read_more()) {
          Close();
          return 0;
        }
      }
      take(at, size);
      buffer_.erase(0, at + size + 2);
      at = 0;
      if (size == 0) break;
    }
  }
  const int status = std::atoi(head.c_str() + 9);
  const char* connection = HeaderValue(head, "Connection:");
  if (connection != nullptr && strncasecmp(connection, " close", 6) == 0) Close();
  return status;
}

namespace {

std::string Head(const char* method, const std::string& path, const std::string& uid, const std::string& device) {
  return std::string(method) + " " + path + " HTTP/1.1\r\nHost: bench\r\nX-Qc-User-Id: " + uid +
         "\r\nX-Qc-Device-Id: " + device + "\r\n";
}

}  // namespace

std::string GetRequest(const std::string& path, const std::string& uid, const std::string& device) {
  return Head("GET", path, uid, device) + "\r\n";
}

std::string PostRequest(const std::string& path, const std::string& uid, const std::string& device,
                        const std::string& content_type, const std::string& body) {
  return Head("POST", path, uid, device) + "Content-Type: " + content_type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

Form MultipartForm(const std::vector<FormPart>& parts) {
  static const std::string kBoundary = "addrix-bench-boundary";
  Form form{"multipart/form-data; boundary=" + kBoundary, ""};
  for (const FormPart& part : parts) {
    form.body += "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + part.name + "\"";
    if (!part.filename.empty()) {
      form.body += "; filename=\"" + part.filename + "\"\r\nContent-Type: application/octet-stream";
    }
    form.body += "\r\n\r\n" + part.content + "\r\n";
  }
  form.body += "--" + kBoundary + "--\r\n";
  return form;
}

}  // namespace bench
