#include "http/connections.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace http {

void Connections::Open(int fd) {
  std::lock_guard<std::mutex> lock(mu_);
  open_[fd] = Connection{};
  if (cut_) ::shutdown(fd, SHUT_RDWR);
}

bool Connections::AwaitRequest(int fd, std::chrono::milliseconds timeout) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) return false;
    SetPhaseLocked(fd, Phase::kWaiting);
  }
  // StopRequests shuts the socket down while it waits here, which ends the
  // poll at once.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int ready;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    ready = ::poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (ready >= 0 || errno != EINTR) break;
  }
  std::lock_guard<std::mutex> lock(mu_);
  SetPhaseLocked(fd, Phase::kReceiving);
  return ready > 0 && !stopping_;
}

bool Connections::BeginSteps(int fd) {
  std::lock_guard<std::mutex> lock(mu_);
  if (cut_) return false;
  SetPhaseLocked(fd, Phase::kStepping);
  return true;
}

void Connections::EndSteps(int fd) {
  std::lock_guard<std::mutex> lock(mu_);
  SetPhaseLocked(fd, Phase::kAnswering);
}

void Connections::SetPhaseLocked(int fd, Phase phase) {
  auto it = open_.find(fd);
  if (it == open_.end()) return;
  it->second.phase = phase;
  if (phase == Phase::kAnswering) it->second.answering_since = std::chrono::steady_clock::now();
}

void Connections::Close(int fd) {
  std::lock_guard<std::mutex> lock(mu_);
  open_.erase(fd);
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

void Connections::StopRequests() {
  std::lock_guard<std::mutex> lock(mu_);
  stopping_ = true;
  for (const auto& [fd, c] : open_) {
    if (c.phase == Phase::kWaiting) ::shutdown(fd, SHUT_RDWR);
  }
}

size_t Connections::Cut(std::chrono::milliseconds answer_time) {
  std::lock_guard<std::mutex> lock(mu_);
  stopping_ = true;
  cut_ = true;
  answer_time_ = answer_time;
  size_t cut = 0;
  for (const auto& [fd, c] : open_) {
    if (c.phase == Phase::kStepping) continue;
    ::shutdown(fd, SHUT_RDWR);
    ++cut;
  }
  return cut;
}

void Connections::CutSlowAnswers() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!cut_) return;
  const auto began_before = std::chrono::steady_clock::now() - answer_time_;
  for (const auto& [fd, c] : open_) {
    if (c.phase == Phase::kAnswering && c.answering_since < began_before) ::shutdown(fd, SHUT_RDWR);
  }
}

}  // namespace http
