/*
 * Runs wrk in a child process, collects its standard output through a pipe and turns the text into
 * a WrkReport. RunWrk hands the output to ParseWrkOutput only after a zero exit; other outcomes
 * give a report with its error set. The parser looks for fixed phrases, takes the line that holds
 * each and reads the number beside it, so the order of the summary lines does not matter.
 */
#include "bench/wrk.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace bench {
namespace {

// The whole line that holds `needle`; empty when none does.
std::string_view LineWith(std::string_view text, std::string_view needle) {
  const size_t at = text.find(needle);
  if (at == std::string_view::npos) return {};
  const size_t begin = text.rfind('\n', at);
  const size_t from = begin == std::string_view::npos ? 0 : begin + 1;
  const size_t end = text.find('\n', at);
  return text.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
}

// The number that follows `label` in `line` (blanks skipped); false when absent.
bool NumberAfter(std::string_view line, std::string_view label, double* out) {
  const size_t at = line.find(label);
  if (at == std::string_view::npos) return false;
  // strtod needs a terminated string, which a view into the output is not, hence the copy. It
  // skips leading blanks and stops after the number; `end` stays at the start when there is none.
  const std::string rest(line.substr(at + label.size()));
  char* end = nullptr;
  *out = std::strtod(rest.c_str(), &end);
  return end != rest.c_str();
}

}  // namespace

WrkReport ParseWrkOutput(std::string_view output) {
  WrkReport r;
  r.output = std::string(output);
  double requests = 0;
  double rps = 0;
  // "  12345 requests in 5.00s, 1.23MB read": the count opens the line.
  if (!NumberAfter(LineWith(output, " requests in "), "", &requests) ||
      !NumberAfter(LineWith(output, "Requests/sec:"), "Requests/sec:", &rps)) {
    r.error = "no summary in wrk output";
    return r;
  }
  r.requests = static_cast<int64_t>(requests);
  r.requests_per_sec = rps;
  double n = 0;
  if (NumberAfter(LineWith(output, "Non-2xx or 3xx responses:"), "Non-2xx or 3xx responses:", &n)) {
    r.non_2xx_3xx = static_cast<int64_t>(n);
  }
  // Without such a line `errors` is empty, no label is found and the sum stays 0.
  const std::string_view errors = LineWith(output, "Socket errors:");
  for (std::string_view kind : {"connect ", "read ", "write ", "timeout "}) {
    if (NumberAfter(errors, kind, &n)) r.socket_errors += static_cast<int64_t>(n);
  }
  // "  Latency Distribution" then lines such as "     50%    1.23ms".
  const size_t table = output.find("Latency Distribution");
  if (table != std::string_view::npos) {
    size_t line_start = output.find('\n', table);
    while (line_start != std::string_view::npos) {
      const size_t line_end = output.find('\n', line_start + 1);
      std::string_view line = output.substr(line_start + 1, line_end == std::string_view::npos
                                                                 ? std::string_view::npos
                                                                 : line_end - line_start - 1);
      // The first line without a percent sign ends the table. For "     50%  140.00us", percent is
      // 7, from is 5 and value is 10, which gives "50% 140.00us".
      const size_t percent = line.find('%');
      if (percent == std::string_view::npos) break;
      const size_t from = line.find_first_not_of(' ');
      const size_t value = line.find_first_not_of(' ', percent + 1);
      if (value == std::string_view::npos) break;
      if (!r.latency_percentiles.empty()) r.latency_percentiles += ", ";
      r.latency_percentiles += std::string(line.substr(from, percent + 1 - from)) + " " +
                               std::string(line.substr(value));
      line_start = line_end;
    }
  }
  return r;
}

WrkReport RunWrk(const std::vector<std::string>& args) {
  WrkReport failed;
  int fds[2];
  if (pipe(fds) != 0) {
    failed.error = std::string("pipe: ") + std::strerror(errno);
    return failed;
  }
  // The pointers lead into the strings of `args`, which outlive the child's start, and the list
  // ends with the null pointer that execvp needs.
  std::vector<char*> argv;
  static char kWrk[] = "wrk";
  argv.push_back(kWrk);
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) {
    failed.error = std::string("fork: ") + std::strerror(errno);
    close(fds[0]);
    close(fds[1]);
    return failed;
  }
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    execvp("wrk", argv.data());
    // Reached only when execvp fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent; the parent then reports exit 127.
    _exit(127);
  }
  // The parent must drop its write end, or read would never report the end of the output.
  close(fds[1]);
  std::string output;
  char buf[4096];
  // The pipe is drained before the wait below: a child blocked on a full pipe would never exit. An
  // interrupted read is retried.
  while (true) {
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n > 0) {
      output.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal has no exit code and is reported as -1.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    failed.error = "wrk failed (exit " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
                   "; is the Debian package wrk installed?)";
    failed.output = output;
    return failed;
  }
  return ParseWrkOutput(output);
}

}  // namespace bench
