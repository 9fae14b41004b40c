#include "tools/db/path_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <utility>

#include <spdlog/spdlog.h>

namespace db {
namespace {

constexpr uint32_t kNameEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr uint32_t kFolderEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;
// Without a wake-up, the thread looks this often for a nudge or the stop.
constexpr int kPollMs = 100;

}  // namespace

PathWatch::PathWatch(std::string file, Check check)
    : file_(std::move(file)),
      folder_(std::filesystem::path(file_).parent_path().string()),
      name_(std::filesystem::path(file_).filename().string()),
      check_(std::move(check)),
      notify_fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)),
      wake_fd_(::eventfd(0, EFD_CLOEXEC)) {
  if (notify_fd_ < 0) {
    SPDLOG_WARN("cannot watch {}: {}; a move of it is noticed at the next request", file_, std::strerror(errno));
  }
  if (wake_fd_ < 0) {
    SPDLOG_WARN("cannot make the wake-up of the watch of {}: {}; it looks every {} ms instead", file_,
                std::strerror(errno), kPollMs);
  }
  Rearm();
  thread_ = std::thread([this] { Run(); });
}

PathWatch::~PathWatch() {
  stopping_ = true;
  Nudge();
  thread_.join();
  if (notify_fd_ >= 0) ::close(notify_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void PathWatch::Nudge() {
  nudged_ = true;
  const uint64_t one = 1;
  if (wake_fd_ >= 0 && ::write(wake_fd_, &one, sizeof one) < 0) {
    // Only when its count would overflow: the thread is due to wake anyway.
  }
}

void PathWatch::Rearm() {
  if (notify_fd_ < 0) return;
  std::lock_guard<std::mutex> lock(mu_);
  // The same folder gives the same watch back; a folder made anew a new
  // one, and the folder watched before (moved away) is watched no more.
  const int watch = ::inotify_add_watch(notify_fd_, folder_.c_str(), kNameEvents | kFolderEvents | IN_ONLYDIR);
  if (watch_ >= 0 && watch != watch_) ::inotify_rm_watch(notify_fd_, watch_);
  watch_ = watch;
}

void PathWatch::Run() {
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> due_at;  // the end of the pause `check_` asked for
  alignas(inotify_event) char buf[16 * 1024];
  while (true) {
    int timeout = wake_fd_ >= 0 ? -1 : kPollMs;
    if (due_at) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due_at - Clock::now());
      const int until_due = static_cast<int>(std::max<int64_t>(left.count(), 0));
      timeout = timeout < 0 ? until_due : std::min(timeout, until_due);
    }
    // A descriptor of -1 is skipped by poll.
    pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {notify_fd_, POLLIN, 0}};
    const int n = ::poll(fds, 2, timeout);
    if (n < 0 && errno == EINTR) continue;
    bool due = due_at && Clock::now() >= *due_at;
    if (fds[0].revents != 0) {
      uint64_t count = 0;
      if (::read(wake_fd_, &count, sizeof count) < 0) continue;
    }
    if (stopping_) return;
    if (nudged_.exchange(false)) due = true;
    if (n > 0 && (fds[1].revents & POLLIN)) {
      ssize_t len;
      while ((len = ::read(notify_fd_, buf, sizeof buf)) > 0) {
        for (char* p = buf; p < buf + len;) {
          const auto* e = reinterpret_cast<const inotify_event*>(p);
          // An overflow lost events, which may have been the file's.
          if ((e->mask & (kFolderEvents | IN_Q_OVERFLOW)) || (e->len > 0 && name_ == e->name)) due = true;
          p += sizeof(inotify_event) + e->len;
        }
      }
    }
    if (!due) continue;
    const std::chrono::milliseconds pause = check_();
    due_at.reset();
    if (pause.count() > 0) due_at = Clock::now() + pause;
  }
}

}  // namespace db
