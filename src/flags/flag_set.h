#ifndef ADDRIX_FLAGS_FLAG_SET_H_
#define ADDRIX_FLAGS_FLAG_SET_H_

#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace flags {

// What Parse found. On kHelp and kError nothing is printed yet: the caller
// (main) prints and exits, see ExitCode below.
struct ParseResult {
  enum class Kind { kOk, kHelp, kError };
  Kind kind = Kind::kOk;
  // For kError, the one-line message, e.g. "flag needs an argument: -addr".
  std::string error;

  bool ok() const { return kind == Kind::kOk; }
};

// A small command-line parser with the conventions of Go's standard "flag"
// package, and nothing more: no flag files, no environment lookup.
//
//   -name value | -name=value   text options (one or two dashes)
//   -name | -name=true|false    switches ("-name false" does NOT turn it off:
//                               "false" is then the first non-option argument)
//   --                          ends the options
//   first non-option argument   ends the options; it and the rest are Args()
//   -h, -help, --help           help, unless defined as options
class FlagSet {
 public:
  // `name` appears in the usage header "Usage of <name>:".
  explicit FlagSet(std::string name);

  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Define options. The returned pointers stay valid as long as the FlagSet
  // and hold the default until Parse sets them. Defining a name twice is a
  // programming error and throws std::logic_error.
  const std::string* String(const std::string& name, std::string default_value,
                            std::string usage);
  const bool* Bool(const std::string& name, bool default_value, std::string usage);

  // Parses the arguments after the program name.
  ParseResult Parse(const std::vector<std::string>& args);
  // Same, from main's argc/argv (argv[0] is skipped).
  ParseResult Parse(int argc, const char* const* argv);

  // The arguments left after the options.
  const std::vector<std::string>& Args() const { return rest_; }

  // "Usage of <name>:\n" followed by one entry per option in name order.
  std::string Usage() const;

 private:
  struct Flag {
    std::string name;
    std::string usage;
    bool is_bool = false;
    std::string default_text;  // as Go prints it: the text, or "true"/"false"
    std::string string_value;
    bool bool_value = false;
  };

  Flag& Define(const std::string& name, std::string usage);

  std::string name_;
  // unique_ptr keeps the value addresses handed out by String/Bool stable.
  std::map<std::string, std::unique_ptr<Flag>> flags_;
  std::vector<std::string> rest_;
};

// Go's exit-on-error behaviour for main: on kOk returns nothing and prints
// nothing; on kHelp prints the usage to `err` and returns 0; on kError prints
// the message, a line end and the usage to `err` and returns 2.
std::optional<int> ExitCode(const FlagSet& set, const ParseResult& result, std::ostream& err);

// Go's strconv.ParseBool: 1 t T TRUE true True 0 f F FALSE false False.
std::optional<bool> ParseBool(const std::string& text);

// A double-quoted text with Go's escapes (as fmt's %q prints a string).
std::string Quote(const std::string& text);

}  // namespace flags

#endif  // ADDRIX_FLAGS_FLAG_SET_H_
