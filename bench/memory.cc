/*
 * Reads this process's memory figures from the kernel: /proc/self/status is taken in whole and
 * scanned line by line for one field, while getrusage gives the peak without any text. The scan is
 * apart from the read, so it works on any text of that shape, and an unreadable file ends as a
 * missing field.
 */
#include "bench/memory.h"

#include <sys/resource.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <string>

namespace bench {

int64_t StatusFieldKb(std::string_view status_text, std::string_view field) {
  size_t line_start = 0;
  while (line_start < status_text.size()) {
    size_t line_end = status_text.find('\n', line_start);
    if (line_end == std::string_view::npos) line_end = status_text.size();
    std::string_view line = status_text.substr(line_start, line_end - line_start);
    line_start = line_end + 1;
    // The size test keeps line[field.size()] in range, and the colon test stops "Vm" from matching
    // "VmRSS:".
    if (line.size() <= field.size() || line.substr(0, field.size()) != field || line[field.size()] != ':') {
      continue;
    }
    std::string_view rest = line.substr(field.size() + 1);
    const size_t digits = rest.find_first_not_of(" \t");
    if (digits == std::string_view::npos) return -1;
    rest.remove_prefix(digits);
    int64_t kb = -1;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), kb);
    if (ec != std::errc() || end == rest.data()) return -1;
    return kb;
  }
  return -1;
}

int64_t SelfStatusKb(std::string_view field) {
  std::ifstream in("/proc/self/status");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return StatusFieldKb(text, field);
}

bool ResetPeakRss() {
  // "5" resets the peak RSS counter of the process (Linux 4.0 and later).
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  // The stream buffers the write, so a refusal by the kernel reaches its state only here.
  out.flush();
  return static_cast<bool>(out);
}

int64_t MaxRssKb() {
  struct rusage usage {};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return -1;
  return usage.ru_maxrss;  // KiB on Linux
}

}  // namespace bench
