/*
 * Sends prepared HTTP/1.1 requests over a plain loopback socket and parses the answers, and builds
 * the request and form texts to send. Exchange connects when there is no socket, writes the
 * request, then reads the header block and the body out of one buffer: ReadMore appends at end_,
 * and parsing moves begin_ forward. A failed exchange closes the socket and drops the buffered
 * bytes, so the next one starts on a fresh connection.
 */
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
#include <string_view>

namespace bench {
namespace {

constexpr size_t kRead = 256 << 10;

// The value of the header `name` ("Content-Length:") in `head`, the header
// block; nullptr when absent.
const char* HeaderValue(const std::string& head, const char* name) {
  const size_t len = std::strlen(name);
  // The search starts at the first CR LF, so the status line is skipped. The result points into
  // head, just after the colon, so head must outlive it and the value still has its leading blank.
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
  begin_ = end_ = 0;
}

bool RawHttpConnection::Connect() {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A stalled peer makes a send or recv fail after 30 seconds instead of hanging the benchmark.
  timeval timeout{30, 0};
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    Close();
    return false;
  }
  return true;
}

bool RawHttpConnection::ReadMore() {
  // Moving the unread bytes changes their address, so a view or pointer into buffer_ is stale
  // after this call.
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (buffer_.size() < end_ + kRead) buffer_.resize(std::max(end_ + kRead, buffer_.size() * 2));
  const ssize_t n = recv(fd_, buffer_.data() + end_, buffer_.size() - end_, 0);
  if (n > 0) end_ += static_cast<size_t>(n);
  return n > 0;
}

int RawHttpConnection::Exchange(const std::string& request, std::string* body) {
  if (fd_ < 0 && !Connect()) return 0;
  for (size_t sent = 0; sent < request.size();) {
    // send may take only part of the request; MSG_NOSIGNAL turns a closed peer into an error
    // instead of SIGPIPE.
    const ssize_t n = send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      Close();
      return 0;
    }
    sent += static_cast<size_t>(n);
  }
  // The bytes read and not taken yet.
  auto unread = [&] { return std::string_view(buffer_.data() + begin_, end_ - begin_); };
  size_t head_end;
  while ((head_end = unread().find("\r\n\r\n")) == std::string_view::npos) {
    if (!ReadMore()) {
      Close();
      return 0;
    }
  }
  // Copied because later reads move the buffer. The + 2 keeps the last header's CR LF, and the + 4
  // below steps over the blank line too.
  const std::string head(unread().substr(0, head_end + 2));
  begin_ += head_end + 4;
  const char* length_text = HeaderValue(head, "Content-Length:");
  const char* coding = HeaderValue(head, "Transfer-Encoding:");
  const bool chunked = coding != nullptr && strncasecmp(coding, " chunked", 8) == 0;
  const long length = length_text != nullptr ? std::atol(length_text) : -1;
  // With neither a length nor chunks, the end of the body would be unknown on a connection that
  // stays open.
  if (head.rfind("HTTP/1.1 ", 0) != 0 || (length < 0 && !chunked)) {
    Close();
    return 0;
  }
  if (body != nullptr) body->clear();
  body_bytes_ = 0;
  // The next `n` unread bytes are the body's: kept when asked for.
  auto take = [&](size_t n) {
    if (body != nullptr) body->append(buffer_.data() + begin_, n);
    body_bytes_ += n;
    begin_ += n;
  };
  if (!chunked) {
    // Room for the whole body when it is kept, so that it arrives with no copy.
    if (body != nullptr) body->reserve(static_cast<size_t>(length));
    for (size_t left = static_cast<size_t>(length); left > 0;) {
      if (begin_ == end_ && !ReadMore()) {
        Close();
        return 0;
      }
      const size_t n = std::min(left, end_ - begin_);
      take(n);
      left -= n;
    }
  } else {
    // Chunks: a hex size line, the data, CR LF; the last has size 0 (no
    // trailers are sent).
    while (true) {
      size_t line_end;
      while ((line_end = unread().find("\r\n")) == std::string_view::npos) {
        if (!ReadMore()) {
          Close();
          return 0;
        }
      }
      // strtoul stops at the CR: "1a" gives 26, so 28 bytes are needed before the chunk is taken.
      const size_t size = std::strtoul(buffer_.data() + begin_, nullptr, 16);
      begin_ += line_end + 2;
      while (end_ - begin_ < size + 2) {
        if (!ReadMore()) {
          Close();
          return 0;
        }
      }
      take(size);
      begin_ += 2;
      // Tested only after the closing CR LF is taken, so begin_ stands at the next answer.
      if (size == 0) break;
    }
  }
  // "HTTP/1.1 " is 9 characters, so the status digits start at index 9.
  const int status = std::atoi(head.c_str() + 9);
  const char* connection = HeaderValue(head, "Connection:");
  if (connection != nullptr && strncasecmp(connection, " close", 6) == 0) Close();
  return status;
}

namespace {

// Ends after the last identity header without the blank line, so callers can add more headers.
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
  // The closing boundary has two more dashes, which ends the form; an empty list gives just this
  // line.
  form.body += "--" + kBoundary + "--\r\n";
  return form;
}

}  // namespace bench
