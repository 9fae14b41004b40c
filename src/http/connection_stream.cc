#include "http/connection_stream.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace http {
namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";
// Bytes asked of the socket at once when a read finds none unread.
constexpr size_t kReadPiece = 64 * 1024;

// Waits up to `timeout` for `events` on the socket.
bool AwaitSocket(int fd, short events, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, events, 0};
    const int ready = ::poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (ready >= 0 || errno != EINTR) return ready > 0;
  }
}

// As cpp-httplib gives addresses: numeric, an IPv6 one without brackets.
void NameOf(const sockaddr_storage& addr, socklen_t length, std::string& ip, int& port) {
  if (addr.ss_family == AF_INET) {
    port = ntohs(reinterpret_cast<const sockaddr_in*>(&addr)->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    port = ntohs(reinterpret_cast<const sockaddr_in6*>(&addr)->sin6_port);
  } else {
    return;
  }
  std::array<char, NI_MAXHOST> host{};
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&addr), length, host.data(),
                  static_cast<socklen_t>(host.size()), nullptr, 0, NI_NUMERICHOST) == 0) {
    ip = host.data();
  }
}

}  // namespace

bool ClientConnection::HeadReceived() {
  const std::string_view unread(UnreadBytes(), Unread());
  // An end straddling what was searched and what came since is found too.
  const size_t from = scanned > kHeadEnd.size() - 1 ? scanned - (kHeadEnd.size() - 1) : 0;
  if (unread.find(kHeadEnd, from) != std::string_view::npos) return true;
  scanned = unread.size();
  return false;
}

char* ClientConnection::Room(size_t room) {
  if (consumed > 0) {
    std::memmove(buffer.data(), UnreadBytes(), Unread());
    filled -= consumed;
    consumed = 0;
  }
  if (buffer.size() < filled + room) buffer.resize(filled + room);
  return buffer.data() + filled;
}

ConnectionStream::ConnectionStream(ClientConnection& connection, const StreamLimits& limits)
    : connection_(connection), limits_(limits), began_(ClientConnection::Clock::now()) {}

bool ConnectionStream::AwaitReadable() const {
  const auto rate_deadline = began_ + limits_.body_time +
                             std::chrono::seconds(received_ / std::max<size_t>(limits_.min_rate, 1));
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      rate_deadline - ClientConnection::Clock::now());
  if (left.count() <= 0) return false;
  return AwaitSocket(connection_.fd, POLLIN, std::min(left, limits_.read_timeout));
}

bool ConnectionStream::is_readable() const {
  return connection_.Unread() > 0 || AwaitReadable();
}

// A write waits for room itself (see write): cpp-httplib asks before each
// chunk of an answer, and a poll here cost a call for every piece.
bool ConnectionStream::is_writable() const { return connection_.fd >= 0; }

ssize_t ConnectionStream::read(char* ptr, size_t size) {
  if (connection_.Unread() == 0) {
    if (!AwaitReadable()) return -1;
    // A large read goes straight to the caller, a small one through the
    // buffer, whose rest the next reads take.
    if (size >= kReadPiece) {
      const ssize_t n = ::recv(connection_.fd, ptr, size, MSG_DONTWAIT);
      if (n > 0) received_ += static_cast<size_t>(n);
      return n;
    }
    const ssize_t n = ::recv(connection_.fd, connection_.Room(kReadPiece), kReadPiece, MSG_DONTWAIT);
    if (n <= 0) return n;
    connection_.filled += static_cast<size_t>(n);
    received_ += static_cast<size_t>(n);
  }
  const size_t n = std::min(size, connection_.Unread());
  std::memcpy(ptr, connection_.UnreadBytes(), n);
  connection_.consumed += n;
  connection_.scanned = connection_.scanned > n ? connection_.scanned - n : 0;
  return static_cast<ssize_t>(n);
}

ssize_t ConnectionStream::write(const char* ptr, size_t size) {
  // At once when the socket has room, as it mostly has; else once it has,
  // within the write timeout.
  const ssize_t n = ::send(connection_.fd, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return n;
  if (!AwaitSocket(connection_.fd, POLLOUT, limits_.write_timeout)) return -1;
  return ::send(connection_.fd, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
}

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage addr{};
  socklen_t length = sizeof addr;
  if (getpeername(connection_.fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
    NameOf(addr, length, ip, port);
  }
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage addr{};
  socklen_t length = sizeof addr;
  if (getsockname(connection_.fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
    NameOf(addr, length, ip, port);
  }
}

}  // namespace http
