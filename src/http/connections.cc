/*
 * Keeps a table of open sockets with the phase each is in, and lets a stop shut down the right
 * ones from another thread. The serving side moves a socket through waiting, receiving, stepping
 * and answering, and gives up when a call returns false. A stop works in stages: StopRequests ends
 * the waiting ones, Cut spares just those whose steps run, and CutSlowAnswers then ends overdue
 * answers. One mutex covers table and flags.
 */
#include "http/connections.h"

#include <sys/socket.h>
#include <unistd.h>

namespace http {

bool Connections::Open(int fd) {
  std::lock_guard<std::mutex> lock(mu_);
  // Registered even when the result is false, so the caller still has to call Close.
  open_[fd] = Connection{Phase::kWaiting, {}};
  if (cut_) ::shutdown(fd, SHUT_RDWR);
  return !stopping_;
}

bool Connections::Wait(int fd) { return EnterUnlessStopping(fd, Phase::kWaiting); }

bool Connections::Receive(int fd) { return EnterUnlessStopping(fd, Phase::kReceiving); }

bool Connections::EnterUnlessStopping(int fd, Phase phase) {
  std::lock_guard<std::mutex> lock(mu_);
  // Check and phase change share one lock, so StopRequests cannot miss a socket that is changing
  // phase.
  if (stopping_) return false;
  SetPhaseLocked(fd, phase);
  return true;
}

bool Connections::Stopping() {
  std::lock_guard<std::mutex> lock(mu_);
  return stopping_;
}

bool Connections::BeginSteps(int fd) {
  std::lock_guard<std::mutex> lock(mu_);
  // Tests the cut, not the stop: a request received before StopRequests still runs.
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

Connections::CutCount Connections::Cut(std::chrono::milliseconds answer_time) {
  std::lock_guard<std::mutex> lock(mu_);
  stopping_ = true;
  cut_ = true;
  answer_time_ = answer_time;
  CutCount cut;
  for (const auto& [fd, c] : open_) {
    if (c.phase == Phase::kStepping) continue;
    ::shutdown(fd, SHUT_RDWR);
    ++(c.phase == Phase::kAnswering ? cut.answering : cut.receiving);
  }
  return cut;
}

void Connections::CutSlowAnswers() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!cut_) return;
  // One pass per call, so the limit holds only as often as this is called. An answer's time starts
  // at EndSteps, even after the cut.
  const auto began_before = std::chrono::steady_clock::now() - answer_time_;
  for (const auto& [fd, c] : open_) {
    if (c.phase == Phase::kAnswering && c.answering_since < began_before) ::shutdown(fd, SHUT_RDWR);
  }
}

}  // namespace http
