// The command line and the TypeScript export mode of the service binary.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/e2e/process.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Runs the built service binary as a child process and compares its exit code, standard output and
// standard error with what is expected. The flag tests look for usage and error texts on standard
// error. The export tests treat standard output as the product: one compares it with a stored
// golden file, the other saves it to a temporary folder and has the TypeScript compiler check it.
std::string Addrix() { return BinaryDir() + "/addrix"; }

// A file that cannot be opened reads as an empty string, so callers check for that before they
// compare.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(CommandLine, ExitCodes) {
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* err_part;
  } cases[] = {
      {{"-h"}, 0, "Usage of addrix:"},
      {{"--help"}, 0, "-dbdir string"},
      {{"-nosuch"}, 2, "flag provided but not defined: -nosuch"},
      {{"-debug=maybe", "-ts"}, 2, "invalid boolean value"},
      {{"-addr"}, 2, "flag needs an argument: -addr"},
      {{"-flagfile=/etc/passwd"}, 2, "flag provided but not defined"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{Addrix()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    RunResult r = RunProgram(argv);
    EXPECT_EQ(r.exit_code, c.code) << c.args[0];
    EXPECT_NE(r.err.find(c.err_part), std::string::npos) << c.args[0] << ": " << r.err;
    // Holds for "-debug=maybe -ts" too: the bad value ends the run before the export prints
    // anything.
    EXPECT_EQ(r.out, "") << c.args[0];
  }
}

TEST(CommandLine, UsageTexts) {
  RunResult r = RunProgram({Addrix(), "-h"});
  EXPECT_EQ(r.err,
            "Usage of addrix:\n"
            "  -addr string\n    \thttp server address. (default \":6002\")\n"
            "  -dbdir string\n    \tdatabase dir. (default \"/kwoapp/var/addrix-database\")\n"
            "  -debug\n    \tdebug mode\n"
            "  -ts\n    \texport model typescript to stdin\n");
  // With the development app id the switch defaults on, and says so.
  r = RunProgram({Addrix(), "-h"}, {"VELMORA_APP_ID=corvane.app.devaddrix"});
  EXPECT_NE(r.err.find("  -debug\n    \tdebug mode (default true)\n"), std::string::npos) << r.err;
}

// The whole `-ts` output, byte for byte, against the declarations written
// out by hand from the records' fields, JSON keys and documentation texts.
TEST(TypeScriptMode, PrintsTheDeclarationsAndTouchesNothing) {
  fs::path dbdir = fs::temp_directory_path() / ("addrix-ts-" + std::to_string(getpid())) / "db";
  std::string golden = ReadFile(SourceDir() + "/tests/e2e/testdata/typescript.golden.ts");
  // Without this a missing golden file would equal the output of a binary that prints nothing.
  ASSERT_FALSE(golden.empty());
  // The third set relies on flag parsing ending at the first plain argument: "-x" after "ignored"
  // is not looked at, while an unknown flag before it would exit with 2.
  for (const auto& extra : std::vector<std::vector<std::string>>{
           {"-ts"}, {"--ts", "-debug", "-dbdir", dbdir.string(), "-addr=:1"}, {"-ts=true", "ignored", "-x"}}) {
    std::vector<std::string> argv{Addrix()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    RunResult r = RunProgram(argv, {"KWOAPP_API_GATEWAY_ADDRESS=127.0.0.1:1"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, golden);
    EXPECT_EQ(r.err, "");
  }
  EXPECT_FALSE(fs::exists(dbdir.parent_path()));
}

// The TypeScript compiler accepts the declarations (where the install
// script put it).
TEST(TypeScriptMode, CompilerAcceptsTheOutput) {
  std::string tsc = SourceDir() + "/tools/tsc/node_modules/.bin/tsc";
  if (!fs::exists(tsc)) GTEST_SKIP() << "TypeScript compiler not installed (scripts/install-deps.sh)";
  fs::path dir = fs::temp_directory_path() / ("addrix-tsc-" + std::to_string(getpid()));
  fs::create_directories(dir);
  RunResult out = RunProgram({Addrix(), "-ts"});
  ASSERT_EQ(out.exit_code, 0);
  // The temporary stream closes at the end of this statement, so the compiler below reads a
  // complete file.
  std::ofstream(dir / "api.d.ts") << out.out;
  RunResult r = RunProgram({tsc, "--noEmit", "--strict", (dir / "api.d.ts").string()});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace e2e
