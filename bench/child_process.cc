/*
 * Forks and execs a program, then tracks its pid until waitpid has collected it. Running, Stop and
 * the destructor share reaped_: once it is set they send no signal, since the kernel may reuse the
 * pid. Stop polls through Running, so an early exit ends its wait.
 */
#include "bench/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace bench {

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::vector<std::string>& argv,
                                                  const std::string& log_path, std::string* error) {
  // Close-on-exec drops this descriptor at exec, while the dup2 copies on 1 and 2 stay open.
  const int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (log < 0) {
    *error = log_path + ": " + std::strerror(errno);
    return nullptr;
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(log, STDOUT_FILENO);
    dup2(log, STDERR_FILENO);
    const int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, STDIN_FILENO);
    execv(args[0], args.data());
    // _exit leaves the parent's copied stdio buffers unflushed and its exit handlers unrun.
    _exit(127);
  }
  // Saved first because close may overwrite errno.
  const int fork_errno = errno;
  close(log);
  if (pid < 0) {
    *error = std::string("fork: ") + std::strerror(fork_errno);
    return nullptr;
  }
  return std::unique_ptr<ChildProcess>(new ChildProcess(pid));
}

ChildProcess::~ChildProcess() {
  if (reaped_) return;
  kill(pid_, SIGKILL);
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

bool ChildProcess::Running() {
  if (reaped_) return false;
  // WNOHANG makes waitpid return 0 while the child still runs.
  reaped_ = waitpid(pid_, nullptr, WNOHANG) == pid_;
  return !reaped_;
}

void ChildProcess::Stop(std::chrono::milliseconds grace) {
  if (!Running()) return;
  kill(pid_, SIGTERM);
  const auto until = std::chrono::steady_clock::now() + grace;
  while (Running() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!Running()) return;
  kill(pid_, SIGKILL);
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
}

}  // namespace bench
