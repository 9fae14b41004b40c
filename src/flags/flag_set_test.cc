/*
 * Checks the parser, its usage text, the exit codes and the quoting against exact expected
 * results. A table of command lines runs through a ServiceFlags set, and each row states the
 * outcome, the message and the values the options should then hold. The remaining tests cover what
 * the table leaves out: a switch that defaults to true, argc and argv input, usage layout,
 * redefinition and printing through ExitCode.
 */
#include "flags/flag_set.h"

#include <gtest/gtest.h>

#include <sstream>

namespace flags {
namespace {

using Kind = ParseResult::Kind;

// The service's own options, so the cases read like real command lines.
struct ServiceFlags {
  // Members are initialised in declaration order, so set must stay declared before the pointers
  // that its String and Bool calls return. The pointers refer to values inside this set and are
  // valid only while it lives.
  explicit ServiceFlags(bool debug_default = false)
      : set("addrix"),
        addr(set.String("addr", ":6002", "http server address.")),
        dbdir(set.String("dbdir", "/kwoapp/var/addrix-database", "database dir.")),
        debug(set.Bool("debug", debug_default, "debug mode")),
        ts(set.Bool("ts", false, "export model typescript to stdin")) {}
  FlagSet set;
  const std::string* addr;
  const std::string* dbdir;
  const bool* debug;
  const bool* ts;
};

// The defaults describe a successful parse that changed nothing, so a row spells out its fields
// only as far as the last one that differs. Rows are filled by position, so moving a field would
// shift the meaning of the table.
struct Case {
  std::string label;
  std::vector<std::string> args;
  Kind kind;
  std::string error = "";
  std::string addr = ":6002";
  bool debug = false;
  bool ts = false;
  std::vector<std::string> rest = {};
};

TEST(FlagSetTest, ParsesCommandLines) {
  const std::vector<Case> cases = {
      {"no arguments", {}, Kind::kOk},
      {"value after blank", {"-addr", "127.0.0.1:80"}, Kind::kOk, "", "127.0.0.1:80"},
      {"value after equals", {"-addr=:7000"}, Kind::kOk, "", ":7000"},
      {"two dashes", {"--addr", ":7000"}, Kind::kOk, "", ":7000"},
      {"empty value after equals", {"-addr="}, Kind::kOk, "", ""},
      {"value may start with a dash", {"-addr", "-ts"}, Kind::kOk, "", "-ts"},
      {"value keeps later equals", {"-addr=a=b"}, Kind::kOk, "", "a=b"},
      {"last one wins", {"-addr=:1", "-addr=:2"}, Kind::kOk, "", ":2"},
      {"switch alone", {"-debug"}, Kind::kOk, "", ":6002", true},
      {"switch with two dashes", {"--ts"}, Kind::kOk, "", ":6002", false, true},
      {"switch set true", {"-debug=T"}, Kind::kOk, "", ":6002", true},
      {"switch set 1", {"-debug=1"}, Kind::kOk, "", ":6002", true},
      {"switch set False", {"-debug=False"}, Kind::kOk},
      {"switch set 0", {"-debug", "-debug=0"}, Kind::kOk},
      {"blank-separated false is an argument",
       {"-debug", "false", "-ts"}, Kind::kOk, "", ":6002", true, false, {"false", "-ts"}},
      {"stops at first plain argument",
       {"-ts", "run", "-debug"}, Kind::kOk, "", ":6002", false, true, {"run", "-debug"}},
      {"single dash is a plain argument", {"-", "-ts"}, Kind::kOk, "", ":6002", false, false,
       {"-", "-ts"}},
      {"double dash ends options", {"--", "-ts"}, Kind::kOk, "", ":6002", false, false, {"-ts"}},
      {"help short", {"-h"}, Kind::kHelp},
      {"help long", {"-help"}, Kind::kHelp},
      {"help two dashes", {"--help"}, Kind::kHelp},
      {"help with a value", {"-help=x"}, Kind::kHelp},
      {"help after options", {"-ts", "-h"}, Kind::kHelp, "", ":6002", false, true},
      {"undefined option", {"-x"}, Kind::kError, "flag provided but not defined: -x"},
      {"undefined option with value", {"--port=1"}, Kind::kError,
       "flag provided but not defined: -port"},
      {"option names are case-sensitive", {"-DEBUG"}, Kind::kError,
       "flag provided but not defined: -DEBUG"},
      {"missing value", {"-addr"}, Kind::kError, "flag needs an argument: -addr"},
      {"malformed bool", {"-debug=x"}, Kind::kError, "invalid boolean value \"x\" for -debug: parse error"},
      {"empty bool", {"-debug="}, Kind::kError, "invalid boolean value \"\" for -debug: parse error"},
      {"bool yes is not Go's", {"-ts=yes"}, Kind::kError, "invalid boolean value \"yes\" for -ts: parse error"},
      {"three dashes", {"---ts"}, Kind::kError, "bad flag syntax: ---ts"},
      {"equals first", {"-=x"}, Kind::kError, "bad flag syntax: -=x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each row needs a fresh set, because Parse does not put options back to their defaults and
    // one row's values would leak into the next.
    ServiceFlags f;
    const ParseResult result = f.set.Parse(c.args);
    EXPECT_EQ(result.kind, c.kind);
    EXPECT_EQ(result.error, c.error);
    // After an error the options read before the bad one may already be changed, and the table
    // makes no promise about them.
    if (c.kind == Kind::kError) continue;
    EXPECT_EQ(*f.addr, c.addr);
    EXPECT_EQ(*f.dbdir, "/kwoapp/var/addrix-database");
    EXPECT_EQ(*f.debug, c.debug);
    EXPECT_EQ(*f.ts, c.ts);
    // A help outcome still has its option values checked, as in "-ts -h" where ts is already on,
    // but its leftover arguments are not compared.
    if (c.kind == Kind::kOk) {
      EXPECT_EQ(f.set.Args(), c.rest);
    }
  }
}

TEST(FlagSetTest, SwitchDefaultTrueCanBeTurnedOff) {
  ServiceFlags f(/*debug_default=*/true);
  EXPECT_TRUE(*f.debug);
  ASSERT_TRUE(f.set.Parse({"-debug=false"}).ok());
  EXPECT_FALSE(*f.debug);
}

TEST(FlagSetTest, ParsesMainArguments) {
  ServiceFlags f;
  // The count of 4 includes the program name, which must not show up as an option or as a leftover
  // argument.
  const char* argv[] = {"/usr/bin/addrix", "-dbdir", "/tmp/db", "extra"};
  ASSERT_TRUE(f.set.Parse(4, argv).ok());
  EXPECT_EQ(*f.dbdir, "/tmp/db");
  EXPECT_EQ(f.set.Args(), std::vector<std::string>{"extra"});
}

TEST(FlagSetTest, UsageListsOptionsInNameOrder) {
  ServiceFlags plain;
  EXPECT_EQ(plain.set.Usage(),
            "Usage of addrix:\n"
            "  -addr string\n"
            "    \thttp server address. (default \":6002\")\n"
            "  -dbdir string\n"
            "    \tdatabase dir. (default \"/kwoapp/var/addrix-database\")\n"
            "  -debug\n"
            "    \tdebug mode\n"
            "  -ts\n"
            "    \texport model typescript to stdin\n");

  ServiceFlags debug_on(/*debug_default=*/true);
  // Only the debug entry is searched for, since a switch shows its default only when that is true;
  // the full text is compared above.
  EXPECT_NE(debug_on.set.Usage().find("  -debug\n    \tdebug mode (default true)\n"),
            std::string::npos);
}

TEST(FlagSetTest, UsageFollowsGoLayoutRules) {
  FlagSet set("tool");
  // The options are defined as v, in, q but must be listed as in, q, v. The three also cover a
  // value name from back quotes, help text over two lines, and a default whose inner quote has to
  // be escaped.
  set.Bool("v", false, "verbose");
  set.String("in", "", "read from `file`\nor stdin");
  set.String("q", "a\"b", "quoted default");
  EXPECT_EQ(set.Usage(),
            "Usage of tool:\n"
            "  -in file\n"
            "    \tread from file\n"
            "    \tor stdin\n"
            "  -q string\n"
            "    \tquoted default (default \"a\\\"b\")\n"
            "  -v\tverbose\n");
}

TEST(FlagSetTest, RedefiningAnOptionIsAProgrammingError) {
  FlagSet set("tool");
  set.Bool("v", false, "");
  // Switches and text options share one set of names, so the clash is found even though the two
  // kinds differ.
  EXPECT_THROW(set.String("v", "", ""), std::logic_error);
}

TEST(FlagSetTest, ExitCodeFollowsGo) {
  // One set serves all three calls. The ts value stays on after the first, but the usage text
  // prints defaults and not current values, so the later comparisons still hold.
  ServiceFlags f;
  std::ostringstream out;
  EXPECT_EQ(ExitCode(f.set, f.set.Parse({"-ts"}), out), std::nullopt);
  EXPECT_EQ(out.str(), "");

  // The stream is emptied before each call so that the comparison sees only what that call
  // printed.
  out.str("");
  EXPECT_EQ(ExitCode(f.set, f.set.Parse({"--help"}), out), 0);
  EXPECT_EQ(out.str(), f.set.Usage());

  out.str("");
  EXPECT_EQ(ExitCode(f.set, f.set.Parse({"-x"}), out), 2);
  EXPECT_EQ(out.str(), "flag provided but not defined: -x\n" + f.set.Usage());
}

TEST(FlagSetTest, QuoteEscapesLikeGo) {
  // The literal "\xff" "a" is split because a hex escape takes in every hex digit that follows,
  // and "a" is one. The last row is valid UTF-8 for code point 0x85, a control character, so it is
  // escaped as a code point and not as two bytes.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "\"\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\t\r\x01\x7f", "\"\\n\\t\\r\\x01\\x7f\""},
      {"同步中", "\"同步中\""},
      {"\xff" "a", "\"\\xffa\""},
      {"\xc2\x85", "\"\\u0085\""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Quote(in), want) << in;
}

}  // namespace
}  // namespace flags
