// The command line, one argument per input line, against the service's own
// options. Whatever parses must parse again to the same values when written
// back as "-name=value" arguments, and every outcome must print sanely.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "flags/flag_set.h"

namespace {

// The initialisers run in declaration order, so set has to come first. The v switch defaults to
// true, which makes the second parse fail to match if an explicit "off" were lost.
struct Options {
  flags::FlagSet set{"addrix"};
  const std::string* addr = set.String("addr", ":6002", "http server address.");
  const std::string* dbdir = set.String("dbdir", "/kwoapp/var/addrix-database", "database dir.");
  const bool* debug = set.Bool("debug", false, "debug mode");
  const bool* ts = set.Bool("ts", false, "export model typescript to stdin");
  const std::string* f = set.String("f", "", "a one-letter `file` option");
  const bool* v = set.Bool("v", true, "a one-letter switch");
};

// Empty input gives no arguments, but a trailing line end gives a last empty one: "a\n" becomes
// "a" and "".
std::vector<std::string> SplitLines(std::string_view input) {
  std::vector<std::string> args;
  if (input.empty()) return args;
  for (;;) {
    const size_t end = input.find('\n');
    args.emplace_back(input.substr(0, end));
    if (end == std::string_view::npos) return args;
    input.remove_prefix(end + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> args =
      SplitLines(std::string_view(reinterpret_cast<const char*>(data), size));
  Options first;
  const flags::ParseResult result = first.set.Parse(args);
  std::ostringstream err;
  const std::optional<int> code = flags::ExitCode(first.set, result, err);
  switch (result.kind) {
    case flags::ParseResult::Kind::kOk:
      // Success must produce neither an exit code nor output.
      if (code || !err.str().empty()) std::abort();
      break;
    case flags::ParseResult::Kind::kHelp:
      // An empty optional also compares unequal to 0, so a missing exit code aborts here too.
      if (code != 0 || err.str() != first.set.Usage()) std::abort();
      return 0;
    case flags::ParseResult::Kind::kError:
      // No argument can hold a line end after the split, so a message that echoes one must stay on
      // a single line.
      if (code != 2 || result.error.empty() || result.error.find('\n') != std::string::npos ||
          err.str() != result.error + "\n" + first.set.Usage()) {
        std::abort();
      }
      return 0;
  }
  // The leftover arguments are the input's tail.
  const std::vector<std::string>& rest = first.set.Args();
  // The size test comes first because the subtraction would otherwise step before the start of
  // args.
  if (rest.size() > args.size() ||
      !std::equal(rest.begin(), rest.end(),
                  args.end() - static_cast<std::ptrdiff_t>(rest.size()))) {
    std::abort();
  }

  Options again;
  // The "=" form carries values that are empty or start with a dash. The switches use three
  // different spellings of true and false, and the closing "--" keeps leftovers such as "-ts" from
  // being read as options.
  std::vector<std::string> written = {
      "-addr=" + *first.addr,
      "-dbdir=" + *first.dbdir,
      std::string("-debug=") + (*first.debug ? "true" : "false"),
      std::string("-ts=") + (*first.ts ? "1" : "0"),
      "-f=" + *first.f,
      std::string("--v=") + (*first.v ? "T" : "F"),
      "--"};
  written.insert(written.end(), rest.begin(), rest.end());
  // Parse must succeed before the values are compared; the leftovers must also match exactly,
  // without the added "--".
  if (!again.set.Parse(written).ok() || *again.addr != *first.addr ||
      *again.dbdir != *first.dbdir || *again.debug != *first.debug || *again.ts != *first.ts ||
      *again.f != *first.f || *again.v != *first.v || again.set.Args() != rest) {
    std::abort();
  }

  // A quoted text never spans lines and always ends quoted.
  const std::string quoted = flags::Quote(*first.addr);
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"' ||
      quoted.find('\n') != std::string::npos) {
    std::abort();
  }
  return 0;
}
