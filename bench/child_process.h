#ifndef ADDRIX_BENCH_CHILD_PROCESS_H_
#define ADDRIX_BENCH_CHILD_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace bench {

// A program a benchmark runs beside itself (the service, the stand-in), its
// standard output and error appended to a log file. Killed and reaped at the
// latest when this object goes.
class ChildProcess {
 public:
  // Starts the program at the path argv[0]; null with `error` set when it
  // cannot be started.
  static std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& argv, const std::string& log_path,
                                             std::string* error);
  ~ChildProcess();

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // False once it has ended (it is then reaped).
  bool Running();
  // SIGTERM, then SIGKILL if it has not ended after `grace`; returns once it
  // is reaped.
  void Stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_;
  bool reaped_ = false;
};

}  // namespace bench

#endif  // ADDRIX_BENCH_CHILD_PROCESS_H_
