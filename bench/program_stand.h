#ifndef ADDRIX_BENCH_PROGRAM_STAND_H_
#define ADDRIX_BENCH_PROGRAM_STAND_H_

// The service (`addrix`) and the stand-in (`platform-sim`) as real programs,
// child processes at the platform's fixed paths, so that a benchmark
// measures the service from outside, through /proc/<pid>. The paths are
// made private first (PrivateKwoapp), which needs root.

#include <sys/types.h>

#include <httplib.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "bench/child_process.h"

namespace bench {

// /kwoapp as a tmpfs seen by this process and its children only. Must run
// before any thread starts: a process with threads cannot leave the mount
// namespace it shares with them. False, told on standard error, when the
// system refuses.
bool PrivateKwoapp();

// One command-line argument of a benchmark that runs the service program:
// `--addrix=PATH` (another build, to compare builds in turns) sets *addrix;
// `--NAME=N` with N > 0 sets the int `ints` gives for `--NAME`. False for
// anything else, which the caller answers with its usage.
bool ParseStandFlag(const std::string& arg, std::initializer_list<std::pair<std::string_view, int*>> ints,
                    std::string* addrix);

class ProgramStand {
 public:
  // The programs' logs, certificates and fixture go into a new folder
  // /tmp/<prefix>-XXXXXX, removed at the end unless a step failed. `fixture`
  // is the stand-in's JSON world; `addrix` the service program to run.
  // Null, told on standard error, when the folder or certificates cannot be
  // made.
  static std::unique_ptr<ProgramStand> Prepare(const std::string& prefix, const std::string& addrix,
                                               const std::string& fixture);
  ~ProgramStand();

  // The stand-in, once it says it listens; the service, once it answers on
  // 127.0.0.1. False, told on standard error, otherwise.
  bool StartGateway();
  bool StartService();
  // Ends the stand-in (an outage of the gateway); StartGateway brings it back.
  void StopGateway() { sim_->Stop(); }

  pid_t service_pid() const { return service_->pid(); }
  int port() const { return port_; }

  // Tells `what` failed, with the folder of the logs, which is then kept.
  // Always false.
  bool Fail(const std::string& what);

 private:
  ProgramStand(std::string work, std::string addrix) : work_(std::move(work)), addrix_(std::move(addrix)) {}

  std::string work_;
  std::string addrix_;
  bool keep_ = false;
  int port_ = 0;
  std::unique_ptr<ChildProcess> sim_;
  std::unique_ptr<ChildProcess> service_;
};

}  // namespace bench

#endif  // ADDRIX_BENCH_PROGRAM_STAND_H_
