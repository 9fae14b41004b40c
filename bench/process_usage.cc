/*
 * Takes snapshots of a process's CPU ticks and context switches from /proc and turns two of them
 * into rates. ReadProcessUsage reads the process's stat file for the ticks and the threads' status
 * files for the switches; CostBetween subtracts the earlier snapshot and divides by the time
 * between. A file that cannot be read gives an empty text, which the parsers answer with -1.
 */
#include "bench/process_usage.h"

#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "bench/memory.h"

namespace bench {
namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

int64_t StatCpuTicks(std::string_view stat_text) {
  // "pid (comm) state ppid …": utime and stime are the 14th and 15th fields,
  // the 12th and 13th after the comm's closing parenthesis.
  const size_t comm_end = stat_text.rfind(')');
  if (comm_end == std::string_view::npos) return -1;
  std::string_view rest = stat_text.substr(comm_end + 1);
  int64_t ticks = 0;
  // Field 1 here is the state letter: in "123 (addrix) S 1 …" S is 1, and the 12th and 13th, say
  // 25 and 7, add up to 32.
  for (int field = 1; field <= 13; ++field) {
    const size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) return -1;
    rest.remove_prefix(start);
    const size_t end = rest.find(' ');
    const std::string_view value = rest.substr(0, end);
    if (field >= 12) {
      int64_t n = 0;
      auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (ec != std::errc() || ptr != value.data() + value.size()) return -1;
      ticks += n;
    }
    rest.remove_prefix(value.size());
  }
  return ticks;
}

ProcessUsage ReadProcessUsage(pid_t pid) {
  ProcessUsage usage;
  const std::string proc = "/proc/" + std::to_string(pid);
  usage.cpu_ticks = StatCpuTicks(Slurp(proc + "/stat"));
  std::error_code ec;
  // With ec, a process that is already gone gives an empty loop instead of an exception.
  for (const auto& task : std::filesystem::directory_iterator(proc + "/task", ec)) {
    const std::string status = Slurp(task.path().string() + "/status");
    // StatusFieldKb reads the number of any "<field>: <n>" line; these carry no unit.
    const int64_t voluntary = StatusFieldKb(status, "voluntary_ctxt_switches");
    const int64_t forced = StatusFieldKb(status, "nonvoluntary_ctxt_switches");
    if (voluntary < 0 || forced < 0) continue;  // the thread ended meanwhile
    usage.switches_by_thread[std::stoi(task.path().filename().string())] = voluntary + forced;
  }
  return usage;
}

RestCost CostBetween(const ProcessUsage& before, const ProcessUsage& after, double seconds) {
  int64_t switches = 0;
  for (const auto& [tid, count] : after.switches_by_thread) {
    const auto was = before.switches_by_thread.find(tid);
    switches += count - (was == before.switches_by_thread.end() ? 0 : was->second);
  }
  RestCost cost;
  const double ticks_per_sec = static_cast<double>(sysconf(_SC_CLK_TCK));
  // At 100 ticks a second, 50 ticks over 10 seconds are 0.5 s of CPU, or 5 percent; seconds must
  // be above zero.
  cost.cpu_percent = 100.0 * static_cast<double>(after.cpu_ticks - before.cpu_ticks) / ticks_per_sec / seconds;
  cost.wakeups_per_sec = static_cast<double>(switches) / seconds;
  return cost;
}

}  // namespace bench
