/*
 * A connection is owned by one holder at a time and moves in a circle: Add puts it in the inbox,
 * the poller watches it and reads until a request can be served, Dispatch passes it to a worker,
 * and Serve either closes it or hands it back to the inbox. That single ownership is why its
 * fields need no lock. mu_ guards what threads share: the inbox, the count of open connections and
 * the ending flag. The watched connections and their deadlines belong to the poller thread alone.
 * Connections is told of each change of state, and its refusal during a stop makes the loop close
 * the connection.
 */
#include "http/connection_loop.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace http {
namespace {

constexpr std::string_view kTimeoutAnswer =
    "HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";

// The poller reads at most this much of a ready connection at once.
constexpr size_t kPollerPiece = 16 * 1024;

// How long a worker that has answered a request waits on its connection for
// the next one before it gives the connection back to the poller: a client
// that sends its next request at once (a kept-alive connection under load)
// is served without two hand-overs between threads.
constexpr std::chrono::milliseconds kLinger{2};

}  // namespace

ConnectionLoop::ConnectionLoop(Connections& connections, const Options& options, ServeOne serve)
    : connections_(connections),
      options_(options),
      serve_(std::move(serve)),
      epoll_fd_(epoll_create1(EPOLL_CLOEXEC)),
      wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      workers_(options.max_workers) {
  // Level-triggered, as are the client sockets: bytes left after one read are reported again by
  // the next epoll_wait.
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = wake_fd_;
  epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &event);
  // Started last, since Poll uses the other members and the wake descriptor at once.
  poller_ = std::thread([this] { Poll(); });
}

ConnectionLoop::~ConnectionLoop() {
  Drain();
  close(wake_fd_);
  close(epoll_fd_);
}

void ConnectionLoop::Add(int fd) {
  auto c = std::make_unique<ClientConnection>(fd);
  c->requests_left = options_.max_requests;
  c->waiting_since = Clock::now();
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Counted before anything can fail, because Close takes one off on every path, the refusal
    // below included.
    ++open_;
  }
  if (!connections_.Open(fd)) {
    Close(std::move(c));
    return;
  }
  Hand(std::move(c));
}

void ConnectionLoop::Drain() {
  {
    std::unique_lock<std::mutex> lock(mu_);
    closed_cv_.wait(lock, [this] { return open_ == 0; });
    // A second call, such as the destructor's after an explicit Drain, ends here; joining the
    // poller twice would throw.
    if (ending_) return;
    ending_ = true;
  }
  Wake();
  // The poller goes before the workers, as it is the thread that gives them tasks.
  poller_.join();
  workers_.shutdown();
}

void ConnectionLoop::Hand(std::unique_ptr<ClientConnection> c) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    inbox_.push_back(std::move(c));
  }
  Wake();
}

void ConnectionLoop::Wake() {
  const uint64_t one = 1;
  // The eventfd adds up writes, so several wakes may merge into one. A write fails for a full
  // counter only when a wake is already pending, so the result does not matter.
  static_cast<void>(::write(wake_fd_, &one, sizeof one));
}

void ConnectionLoop::Close(std::unique_ptr<ClientConnection> c) {
  connections_.Close(c->fd);
  c.reset();
  std::lock_guard<std::mutex> lock(mu_);
  // Counted down after the socket is closed, so Drain does not return while one is still open.
  if (--open_ == 0) closed_cv_.notify_all();
}

void ConnectionLoop::Poll() {
  std::array<epoll_event, 256> events;
  for (;;) {
    int timeout = -1;  // no wake-up while no connection waits
    if (!deadlines_.empty()) {
      // Rounded up: with 0.4 ms left, rounding down would give a timeout of 0 and spin until the
      // deadline.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadlines_.begin()->first -
                                                                     Clock::now());
      timeout = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
    const int n = epoll_wait(epoll_fd_, events.data(), static_cast<int>(events.size()), timeout);
    for (int i = 0; i < n; ++i) {
      if (events[i].data.fd == wake_fd_) {
        uint64_t count;
        // Resets the counter before the inbox is emptied. In the other order, a connection handed
        // in between the two would lose its wake-up.
        static_cast<void>(::read(wake_fd_, &count, sizeof count));
        {
          std::lock_guard<std::mutex> lock(mu_);
          if (ending_) return;
        }
        TakeInbox();
      } else {
        ReadReady(events[i].data.fd);
      }
    }
    CloseExpired(Clock::now());
  }
}

void ConnectionLoop::TakeInbox() {
  std::vector<std::unique_ptr<ClientConnection>> taken;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The lock covers just the swap: Watch may call Close, which takes mu_ itself.
    taken.swap(inbox_);
  }
  for (auto& c : taken) Watch(std::move(c));
}

ConnectionLoop::Clock::time_point ConnectionLoop::DeadlineOf(const ClientConnection& c) const {
  // The head's time runs from its first byte and later bytes do not extend it, so a client sending
  // one byte at a time gains nothing.
  return c.Unread() == 0 ? c.waiting_since + options_.keep_alive : c.first_byte + options_.head_time;
}

void ConnectionLoop::Watch(std::unique_ptr<ClientConnection> c) {
  const int fd = c->fd;
  epoll_event event{};
  event.events = EPOLLIN | EPOLLRDHUP;
  event.data.fd = fd;
  if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event) != 0) {
    Close(std::move(c));
    return;
  }
  // Before the move below, which empties `c`. The descriptor in the pair keeps apart connections
  // with equal deadlines.
  deadlines_.emplace(DeadlineOf(*c), fd);
  watched_.emplace(fd, std::move(c));
}

std::unique_ptr<ClientConnection> ConnectionLoop::Unwatch(int fd) {
  auto it = watched_.find(fd);
  if (it == watched_.end()) return nullptr;
  std::unique_ptr<ClientConnection> c = std::move(it->second);
  watched_.erase(it);
  deadlines_.erase({DeadlineOf(*c), fd});
  epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
  return c;
}

void ConnectionLoop::ReadReady(int fd) {
  auto it = watched_.find(fd);
  if (it == watched_.end()) return;
  ClientConnection& c = *it->second;
  const bool had_bytes = c.Unread() > 0;
  // Taken before bytes are added, since they change what DeadlineOf returns and the old entry is
  // erased by this value.
  const Clock::time_point deadline = DeadlineOf(c);
  // One buffer for the thread: a connection's own buffer then grows by the bytes that came, not by
  // a full piece.
  static thread_local std::array<char, kPollerPiece> piece;
  const ssize_t n = ::recv(fd, piece.data(), piece.size(), MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (n <= 0) {
    // The client ended its side (or the stop shut the socket down): what
    // it sent whole is still served, as a client may send a request and
    // then shut its writing side.
    std::unique_ptr<ClientConnection> ended = Unwatch(fd);
    ended->peer_closed = true;
    if (ended->Unread() > 0 && ended->HeadReceived()) {
      Dispatch(std::move(ended));
    } else {
      Close(std::move(ended));
    }
    return;
  }
  std::memcpy(c.Room(static_cast<size_t>(n)), piece.data(), static_cast<size_t>(n));
  c.filled += static_cast<size_t>(n);
  if (!had_bytes) {
    // The first byte of a request: it may come in only while requests are
    // taken.
    if (!connections_.Receive(fd)) {
      Close(Unwatch(fd));
      return;
    }
    c.first_byte = Clock::now();
    // A set's key cannot be changed in place, so the entry is replaced. With the default options,
    // a connection waiting since 0 s had until 5 s; a first byte at 4 s moves that to 24 s.
    deadlines_.erase({deadline, fd});
    deadlines_.emplace(DeadlineOf(c), fd);
  }
  if (c.HeadReceived() || c.Unread() > options_.max_head_bytes) Dispatch(Unwatch(fd));
}

void ConnectionLoop::CloseExpired(Clock::time_point now) {
  // The set is ordered by time, so the first deadline still ahead ends the search.
  while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
    std::unique_ptr<ClientConnection> c = Unwatch(deadlines_.begin()->second);
    // Unread bytes mean an unfinished head, which gets the 408; an idle connection closes
    // silently. The send does not wait, as the poller serves all the others too.
    if (c->Unread() > 0) {
      ::send(c->fd, kTimeoutAnswer.data(), kTimeoutAnswer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    Close(std::move(c));
  }
}

void ConnectionLoop::Dispatch(std::unique_ptr<ClientConnection> c) {
  // A lambda holding a unique_ptr could not be copied, so a raw pointer crosses the queue and
  // Serve's parameter owns it again.
  ClientConnection* taken = c.release();
  workers_.enqueue([this, taken] { Serve(std::unique_ptr<ClientConnection>(taken)); });
}

bool ConnectionLoop::Linger(ClientConnection& c) {
  pollfd p{c.fd, POLLIN, 0};
  // Silence, or a failed poll, counts as still open: the connection goes back to the poller.
  if (::poll(&p, 1, static_cast<int>(kLinger.count())) <= 0) return true;
  const ssize_t n = ::recv(c.fd, c.Room(kPollerPiece), kPollerPiece, MSG_DONTWAIT);
  if (n > 0) c.filled += static_cast<size_t>(n);
  return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
}

void ConnectionLoop::Serve(std::unique_ptr<ClientConnection> c) {
  for (;;) {
    // Lowered first, so serve_ sees what remains after this request: with a limit of 5, the first
    // sees 4 and the fifth 0.
    --c->requests_left;
    if (!serve_(*c) || c->requests_left == 0 || !connections_.Wait(c->fd)) {
      Close(std::move(c));
      return;
    }
    c->waiting_since = Clock::now();
    if (c->Unread() == 0 && !c->peer_closed && !Linger(*c)) {
      Close(std::move(c));
      return;
    }
    if (c->Unread() > 0) {
      // Bytes of the next request came with this one's.
      if (!connections_.Receive(c->fd)) {
        Close(std::move(c));
        return;
      }
      // These bytes may have come during the last request, so their head time starts when that one
      // ended.
      c->first_byte = c->waiting_since;
      if (c->HeadReceived()) continue;
    } else {
      // Nothing of the next request yet: the buffer goes while it waits.
      c->buffer = std::vector<char>();
      // The offsets refer to the buffer just dropped and must go to zero with it. A fresh vector
      // frees the memory, where clear() would keep it.
      c->filled = c->consumed = c->scanned = 0;
    }
    if (c->peer_closed) {
      Close(std::move(c));
    } else {
      Hand(std::move(c));
    }
    return;
  }
}

}  // namespace http
