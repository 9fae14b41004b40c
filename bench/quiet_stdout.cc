/*
 * Swaps descriptor 1 for /dev/null and puts the saved copy back in the destructor.
 */
#include "bench/quiet_stdout.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace bench {

QuietStdout::QuietStdout() {
  std::fflush(stdout);
  const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_fd < 0) return;
  saved_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  if (saved_ < 0 || dup2(null_fd, STDOUT_FILENO) < 0) {
    if (saved_ >= 0) close(saved_);
    saved_ = -1;
  }
  close(null_fd);
}

QuietStdout::~QuietStdout() {
  if (saved_ < 0) return;
  // Text buffered meanwhile must go to /dev/null, so it is flushed before the swap back.
  std::fflush(stdout);
  dup2(saved_, STDOUT_FILENO);
  close(saved_);
}

}  // namespace bench
