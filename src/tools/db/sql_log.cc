/*
 * Formats a coloured entry for a statement run and writes it to standard output. Statement first
 * decides whether to log at all, so a quick, successful run outside debug mode costs no
 * formatting. Only debug mode calls Explain to put the bound values into the text.
 */
#include "tools/db/sql_log.h"

#include <cstdio>
#include <ctime>

namespace db {
namespace {

constexpr const char* kReset = "\033[0m";
constexpr const char* kRed = "\033[31m";
constexpr const char* kYellow = "\033[33m";
constexpr const char* kBlueBold = "\033[34;1m";
constexpr const char* kMagenta = "\033[35m";

std::string Now() {
  time_t t = time(nullptr);
  struct tm tm {};
  localtime_r(&t, &tm);
  char buf[32];
  strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
  return buf;
}

std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string SqlLog::Explain(const std::string& text, const std::vector<Value>& args) {
  std::string out;
  size_t arg = 0;
  for (char c : text) {
    // Values are used up from left to right, and a ? beyond the last one stays: "a = ? AND b = ?"
    // with the single value 7 gives "a = 7 AND b = ?".
    if (c != '?' || arg >= args.size()) {
      out += c;
      continue;
    }
    const Value& v = args[arg++];
    if (std::holds_alternative<std::nullptr_t>(v)) out += "NULL";
    else if (auto* i = std::get_if<int64_t>(&v)) out += std::to_string(*i);
    else if (auto* d = std::get_if<double>(&v)) out += std::to_string(*d);
    else out += Quote(std::get<std::string>(v));
  }
  return out;
}

void SqlLog::Statement(const std::string& statement, const std::vector<Value>& args,
                       std::chrono::nanoseconds elapsed, int64_t rows, const util::Status& status) const {
  bool slow = elapsed > kSlowThreshold;
  if (!debug_ && status.ok() && !slow) return;
  double ms = static_cast<double>(elapsed.count()) / 1e6;
  std::string text = debug_ ? Explain(statement, args) : statement;
  std::string rows_text = rows < 0 ? "-" : std::to_string(rows);
  char head[64];
  std::snprintf(head, sizeof head, "[%.3fms] ", ms);
  std::string line = "\r\n" + Now() + " ";
  // Failure is tested before slowness, so a slow statement that fails is marked as an error.
  if (!status.ok()) {
    line += std::string(kMagenta) + "[error] " + status.message() + kReset + "\n" + kYellow + head + kBlueBold +
            "[rows:" + rows_text + "]" + kReset + " " + text;
  } else if (slow) {
    line += std::string(kRed) + "SLOW SQL >= 200ms" + kReset + "\n" + kRed + head + kBlueBold +
            "[rows:" + rows_text + "]" + kReset + " " + text;
  } else {
    line += std::string(kYellow) + head + kBlueBold + "[rows:" + rows_text + "]" + kReset + " " + text;
  }
  line += "\n";
  // One call for the whole entry keeps entries of different threads from mixing; the flush brings
  // it out at once even when stdout is a pipe.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace db
