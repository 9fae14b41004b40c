#ifndef ADDRIX_HTTP_CONNECTION_STREAM_H_
#define ADDRIX_HTTP_CONNECTION_STREAM_H_

#include <httplib.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace http {

// One accepted connection: its socket and the bytes read from it that no
// request has consumed yet. The bytes stay with the connection from one
// request to the next, so that requests sent in one write (pipelined) are
// each read in turn.
struct ClientConnection {
  using Clock = std::chrono::steady_clock;

  explicit ClientConnection(int socket) : fd(socket) {}

  size_t Unread() const { return filled - consumed; }
  const char* UnreadBytes() const { return buffer.data() + consumed; }
  // Whether the unread bytes hold a whole request line and header block,
  // ended by an empty line. Remembers how far it looked.
  bool HeadReceived();
  // Drops the consumed bytes and makes room for `room` more after the
  // unread ones: the bytes from buffer.data() + filled on.
  char* Room(size_t room);

  const int fd;
  std::vector<char> buffer;  // [0, filled) read from the socket
  size_t filled = 0;
  size_t consumed = 0;  // bytes of buffer already read by a request
  size_t scanned = 0;   // unread bytes already searched for the head's end
  size_t requests_left = 0;
  Clock::time_point waiting_since;  // for the next request
  Clock::time_point first_byte;     // of the request being received
  bool peer_closed = false;         // the client sent its end of the stream

  // Set while one request is served.
  bool served = false;       // the engine's steps ran (not only cpp-httplib's own answers)
  bool close_after = false;  // the answer closes the connection
};

// What a request's reading and writing may take once a worker serves it.
struct StreamLimits {
  // Each read and each write waits at most this long for the socket.
  std::chrono::milliseconds read_timeout{5000};
  std::chrono::milliseconds write_timeout{5000};
  // Bytes still to come (a body) arrive at a least rate: all of them by
  // the time the worker took the request plus body_time plus a second for
  // each min_rate bytes received.
  std::chrono::milliseconds body_time{20000};
  size_t min_rate = 1024;  // bytes a second
};

// cpp-httplib's stream over a ClientConnection: reads the unread bytes
// first, then the socket, and leaves whatever follows the request unread.
class ConnectionStream : public httplib::Stream {
 public:
  ConnectionStream(ClientConnection& connection, const StreamLimits& limits);

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return connection_.fd; }

 private:
  // Waits for the socket to be readable, within the read timeout and the
  // least rate; false when it did not become so in time.
  bool AwaitReadable() const;

  ClientConnection& connection_;
  const StreamLimits limits_;
  const ClientConnection::Clock::time_point began_;
  size_t received_ = 0;  // from the socket, since the stream began
};

}  // namespace http

#endif  // ADDRIX_HTTP_CONNECTION_STREAM_H_
