#ifndef ADDRIX_BENCH_QUIET_STDOUT_H_
#define ADDRIX_BENCH_QUIET_STDOUT_H_

namespace bench {

// While alive, this process's standard output goes to /dev/null: under load
// the access log writes one line per request, and a terminal that scrolls
// them would be measured too. Results are printed on standard error.
class QuietStdout {
 public:
  QuietStdout();
  ~QuietStdout();  // restores the original standard output
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  int saved_ = -1;  // a copy of the original descriptor 1; -1 when nothing was redirected
};

}  // namespace bench

#endif  // ADDRIX_BENCH_QUIET_STDOUT_H_
