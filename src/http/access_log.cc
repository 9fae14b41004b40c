/*
 * The handler from AccessLog notes the start time, runs the rest of the chain through Next, and
 * passes the outcome to WriteLine, whether the chain returned or threw. WriteLine formats the
 * fields with the helpers above it and joins them into one string. Text from the request or the
 * errors goes through EscapeForLog before any padding, so the widths count the escaped form. The
 * handler keeps just the FILE pointer, which has to stay open as long as the handler is in use.
 */
#include "http/access_log.h"

#include <ctime>
#include <nlohmann/json.hpp>

namespace http {
namespace {

std::string LocalTime(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  // localtime_r fills a local struct; localtime would share one static buffer between the worker
  // threads.
  std::tm parts{};
  localtime_r(&seconds, &parts);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d - %H:%M:%S", &parts);
  return buf;
}

// Text already `width` bytes or longer comes back whole: a column may widen but loses nothing.
std::string PadLeft(const std::string& text, size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

std::string PadRight(const std::string& text, size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// Strips the trailing zeros of a fixed-point number ("12.500" -> "12.5").
std::string TrimZeros(std::string number) {
  // Without a point the zeros count: "100" would shrink to "1". With one, the loop below stops at
  // the point at the latest.
  if (number.find('.') == std::string::npos) return number;
  while (number.back() == '0') number.pop_back();
  // "12.000" is "12." by now and becomes "12".
  if (number.back() == '.') number.pop_back();
  return number;
}

}  // namespace

std::string FormatLatency(std::chrono::nanoseconds latency) {
  const double ns = static_cast<double>(latency.count());
  char buf[32];
  if (ns < 1e3) return std::to_string(latency.count()) + "ns";
  // The unit is chosen before rounding: 1234567 ns skips this branch, is printed as "1.235" and
  // returned as "1.235ms".
  if (ns < 1e6) {
    std::snprintf(buf, sizeof buf, "%.3f", ns / 1e3);
    return TrimZeros(buf) + "µs";
  }
  if (ns < 1e9) {
    std::snprintf(buf, sizeof buf, "%.3f", ns / 1e6);
    return TrimZeros(buf) + "ms";
  }
  std::snprintf(buf, sizeof buf, "%.3f", ns / 1e9);
  return TrimZeros(buf) + "s";
}

std::string EscapeForLog(const std::string& text) {
  // A JSON string without its quotes: control characters escaped, invalid
  // UTF-8 replaced; other characters (Chinese texts too) stay as they are.
  const std::string quoted = nlohmann::json(text).dump(-1, ' ', /*ensure_ascii=*/false,
                                                       nlohmann::json::error_handler_t::replace);
  // dump puts a quote at each end, even for empty text, so the subtraction cannot wrap. Quotes
  // inside are escaped, so a target cannot end its quoted field early.
  return quoted.substr(1, quoted.size() - 2);
}

namespace {

void WriteLine(std::FILE* out, const Context& c, std::chrono::system_clock::time_point start,
               std::chrono::nanoseconds latency, int status) {
  std::string target = c.Path();
  const std::string& raw = c.Request().target;
  // The query is taken as the client sent it, from the '?' on.
  if (const size_t query = raw.find('?'); query != std::string::npos) target += raw.substr(query);

  std::string line = "[ADDRIX] " + LocalTime(start) + " | " + std::to_string(status) + " | " +
                     PadLeft(FormatLatency(latency), 12) + " | " +
                     PadLeft(EscapeForLog(c.ClientIP()), 15) + " | " +
                     PadRight(EscapeForLog(c.Method()), 7) + " \"" + EscapeForLog(target) + "\"";
  const auto& errors = c.Errors();
  for (size_t i = 0; i < errors.size(); ++i) {
    char number[32];
    std::snprintf(number, sizeof number, "%02zu", i + 1);
    line += (i == 0 ? " | " : " ") + std::string("Error #") + number + ": " +
            EscapeForLog(errors[i]);
  }
  line += '\n';
  // One write per line keeps the lines of parallel requests whole.
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
}

}  // namespace

HandlerFunc AccessLog(std::FILE* out) {
  return [out](Context& c) {
    const auto wall_start = std::chrono::system_clock::now();
    // The steady clock measures the latency, as the system clock may be set while the request
    // runs.
    const auto start = std::chrono::steady_clock::now();
    try {
      c.Next();
    } catch (...) {
      // No recovery step caught it; the engine will answer 500 unless an
      // answer was given.
      WriteLine(out, c, wall_start, std::chrono::steady_clock::now() - start,
                c.Written() ? c.WrittenStatus() : 500);
      throw;
    }
    WriteLine(out, c, wall_start, std::chrono::steady_clock::now() - start, c.WrittenStatus());
  };
}

}  // namespace http
