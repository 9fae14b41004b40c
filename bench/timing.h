#ifndef ADDRIX_BENCH_TIMING_H_
#define ADDRIX_BENCH_TIMING_H_

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

namespace bench {

// Seconds since construction (monotonic clock).
class Stopwatch {
 public:
  Stopwatch() : start_(std::chrono::steady_clock::now()) {}
  double Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

// Wall time of one call of `fn`, in seconds (monotonic clock).
template <class Fn>
double TimeSeconds(Fn&& fn) {
  const auto start = std::chrono::steady_clock::now();
  std::forward<Fn>(fn)();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The middle value (the upper one of the two middles for an even count);
// 0 for no values. Used so that one scheduler hiccup does not make a figure.
inline double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  const size_t mid = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + mid, values.end());
  return values[mid];
}

// The median seconds of `reps` calls of `fn`; false (and no figure) as soon
// as `fn` returns false, which it does on a wrong answer.
template <class Fn>
bool MedianSeconds(int reps, Fn&& fn, double* out) {
  std::vector<double> times;
  for (int i = 0; i < reps; ++i) {
    Stopwatch watch;
    if (!fn()) return false;
    times.push_back(watch.Seconds());
  }
  *out = Median(std::move(times));
  return true;
}

}  // namespace bench

#endif  // ADDRIX_BENCH_TIMING_H_
