/*
 * Parses command-line options by the conventions of Go's flag package and prints their usage text.
 * String and Bool register an option through Define and return a pointer to its value inside the
 * set. Parse then writes those values in place and keeps the remaining arguments, so options must
 * be defined before it runs. It reports its outcome as a ParseResult, which ExitCode turns into
 * output and a process exit code.
 */
#include "flags/flag_set.h"

#include <cstdio>
#include <ostream>
#include <stdexcept>
#include <utility>

namespace flags {
namespace {

// Length of the valid UTF-8 sequence at text[i], or 0 when it is not one.
// Also yields the code point.
size_t Utf8Sequence(const std::string& text, size_t i, char32_t& rune) {
  // Plain char may be signed, in which case bytes from 0x80 up would be negative and fail the
  // range tests below.
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = byte(i);
  size_t len = 0;
  char32_t min = 0;
  // 0xC0 and 0xC1 are left out because they could only start an overlong form of an ASCII
  // character; bytes above 0xF4 would exceed 0x10FFFF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, rune = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, rune = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, rune = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is rejected before its missing bytes are read.
  if (i + len > text.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    rune = (rune << 6) | (byte(i + k) & 0x3F);
  }
  // The minimum rejects overlong forms: E0 80 80 decodes to 0, below 0x800. The other tests reject
  // F4 90 80 80, which is 0x110000, and surrogates such as ED A0 80, which is 0xD800.
  if (rune < min || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return 0;
  return len;
}

// Go's usage convention: a name in back quotes inside the help text is the
// value's name ("a `file` to read" -> "-x file"); otherwise "string" for text
// options and nothing for switches.
std::pair<std::string, std::string> UnquoteUsage(const std::string& usage, bool is_bool) {
  const size_t open = usage.find('`');
  if (open != std::string::npos) {
    const size_t close = usage.find('`', open + 1);
    // A lone back quote names nothing, so the help text is then returned unchanged. For "a `file`
    // to read" the quotes are at 2 and 8, giving the name "file" and the text "a file to read".
    if (close != std::string::npos) {
      std::string name = usage.substr(open + 1, close - open - 1);
      std::string text = usage.substr(0, open) + name + usage.substr(close + 1);
      return {name, text};
    }
  }
  return {is_bool ? "" : "string", usage};
}

// The search resumes after the inserted text. Usage replaces a line end with text that itself
// holds a line end, so searching from the same position would never finish. The searched text must
// not be empty.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t pos = text.find(from); pos != std::string::npos;
       pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

}  // namespace

std::optional<bool> ParseBool(const std::string& text) {
  if (text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" ||
      text == "True") {
    return true;
  }
  if (text == "0" || text == "f" || text == "F" || text == "FALSE" || text == "false" ||
      text == "False") {
    return false;
  }
  // Other spellings, including the empty text, are not taken as false, so Parse can report them.
  return std::nullopt;
}

std::string Quote(const std::string& text) {
  std::string out = "\"";
  char buf[16];
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (c < 0x20 || c == 0x7F) {
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    char32_t rune = 0;
    const size_t len = Utf8Sequence(text, i, rune);
    if (len == 0) {
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
      // Only the one bad byte is consumed, so decoding restarts right behind it: FF followed by
      // "a" becomes \xffa inside the quotes.
      ++i;
    } else if (rune < 0xA0) {  // C1 control characters are not printable
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(rune));
      out += buf;
      i += len;
    } else {
      out.append(text, i, len);
      i += len;
    }
  }
  out += '"';
  return out;
}

FlagSet::FlagSet(std::string name) : name_(std::move(name)) {}

FlagSet::Flag& FlagSet::Define(const std::string& name, std::string usage) {
  // Parse could never match such names: it rejects a further leading dash and cuts the name at the
  // first '='.
  if (name.empty() || name[0] == '-' || name.find('=') != std::string::npos) {
    throw std::logic_error("flag " + Quote(name) + " has an invalid name");
  }
  // If the name is taken, emplace leaves the existing option as it was, so pointers already handed
  // out keep their values.
  auto [it, inserted] = flags_.emplace(name, std::make_unique<Flag>());
  if (!inserted) throw std::logic_error("flag redefined: " + name);
  Flag& flag = *it->second;
  flag.name = name;
  flag.usage = std::move(usage);
  return flag;
}

const std::string* FlagSet::String(const std::string& name, std::string default_value,
                                   std::string usage) {
  Flag& flag = Define(name, std::move(usage));
  // The default is copied here before the next line moves it away. Usage prints this copy, so it
  // shows the default even after Parse has changed the value.
  flag.default_text = default_value;
  flag.string_value = std::move(default_value);
  return &flag.string_value;
}

const bool* FlagSet::Bool(const std::string& name, bool default_value, std::string usage) {
  Flag& flag = Define(name, std::move(usage));
  flag.is_bool = true;
  flag.default_text = default_value ? "true" : "false";
  flag.bool_value = default_value;
  return &flag.bool_value;
}

ParseResult FlagSet::Parse(int argc, const char* const* argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return Parse(args);
}

ParseResult FlagSet::Parse(const std::vector<std::string>& args) {
  const auto fail = [](std::string message) {
    return ParseResult{ParseResult::Kind::kError, std::move(message)};
  };
  // Only the leftover arguments are reset. Option values from an earlier call stay, and after help
  // or an error Args() is empty while options already read keep their new values.
  rest_.clear();
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // "-" alone and anything not starting with '-' is the first plain argument.
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the options and is dropped
        ++i;
        break;
      }
    }
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return fail("bad flag syntax: " + arg);
    }
    bool has_value = false;
    std::string value;
    // The '=' cannot be the first character of the name (checked above).
    if (const size_t eq = name.find('='); eq != std::string::npos) {
      // The value is taken before the name is shortened, and only the first '=' splits:
      // "-addr=a=b" gives "addr" and "a=b".
      value = name.substr(eq + 1);
      name.resize(eq);
      has_value = true;
    }
    auto it = flags_.find(name);
    if (it == flags_.end()) {
      // Help is recognised only after the lookup fails, so a defined "h" or "help" option takes
      // precedence.
      if (name == "help" || name == "h") return ParseResult{ParseResult::Kind::kHelp, ""};
      return fail("flag provided but not defined: -" + name);
    }
    Flag& flag = *it->second;
    if (flag.is_bool) {
      // A switch never takes the next argument as its value; only the "=" form can turn it off.
      if (!has_value) {
        flag.bool_value = true;
        continue;
      }
      const std::optional<bool> parsed = ParseBool(value);
      if (!parsed) {
        return fail("invalid boolean value " + Quote(value) + " for -" + name + ": parse error");
      }
      flag.bool_value = *parsed;
      continue;
    }
    if (!has_value) {
      if (i + 1 >= args.size()) return fail("flag needs an argument: -" + name);
      value = args[++i];  // the next argument is the value, even if it starts with '-'
    }
    flag.string_value = value;
  }
  // Here i is the first plain argument, the one after "--", or the end of the list, which leaves
  // the rest empty.
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return ParseResult{};
}

std::string FlagSet::Usage() const {
  std::string out = "Usage of " + name_ + ":\n";
  for (const auto& [name, flag] : flags_) {
    std::string line = "  -" + name;
    auto [value_name, usage] = UnquoteUsage(flag->usage, flag->is_bool);
    // The value name counts towards the width tested next: "  -v" has four characters and keeps
    // its help on the line, while "  -f file" does not.
    if (!value_name.empty()) line += " " + value_name;
    // A one-letter switch keeps its help on the same line, as Go does.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    line += ReplaceAll(usage, "\n", "\n    \t");
    if (flag->is_bool) {
      if (flag->default_text == "true") line += " (default true)";
    } else if (!flag->default_text.empty()) {
      line += " (default " + Quote(flag->default_text) + ")";
    }
    out += line + "\n";
  }
  return out;
}

std::optional<int> ExitCode(const FlagSet& set, const ParseResult& result, std::ostream& err) {
  switch (result.kind) {
    case ParseResult::Kind::kOk:
      return std::nullopt;
    case ParseResult::Kind::kHelp:
      err << set.Usage() << std::flush;
      return 0;
    case ParseResult::Kind::kError:
      err << result.error << "\n" << set.Usage() << std::flush;
      return 2;
  }
  // Reached only if kind holds a value outside the enumeration; it is then treated as an error.
  return 2;
}

}  // namespace flags
