// Raw loopback clients for the HTTP tests: what a test needs to send bytes
// no HTTP client library would send, and to read what comes back as is.
#ifndef ADDRIX_HTTP_LOOPBACK_CLIENT_TEST_UTIL_H_
#define ADDRIX_HTTP_LOOPBACK_CLIENT_TEST_UTIL_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace http::test_client {

// A connection to the port on 127.0.0.1, with a receive buffer of
// `receive_buffer` bytes (unless zero); -1 when refused.
inline int ConnectLoopback(int port, int receive_buffer = 0) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (receive_buffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sends `request` on a fresh connection and returns everything the server
// sends until it closes (the request asks it to) or stays silent for
// `silence_s` seconds; "" when refused.
inline std::string ExchangeUntilClose(int port, const std::string& request, int silence_s) {
  const int fd = ConnectLoopback(port);
  if (fd < 0) return "";
  timeval timeout{silence_s, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buf[65536];
  for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<size_t>(n));
  close(fd);
  return answer;
}

}  // namespace http::test_client

#endif  // ADDRIX_HTTP_LOOPBACK_CLIENT_TEST_UTIL_H_
