#ifndef ADDRIX_TESTS_E2E_PROCESS_H_
#define ADDRIX_TESTS_E2E_PROCESS_H_

#include <string>
#include <vector>

namespace e2e {

// The repository and build folders, from the environment the tests run in.
std::string SourceDir();
std::string BinaryDir();

// Runs a program to completion and captures its output.
struct RunResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};
RunResult RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});

// A TCP port on 127.0.0.1 that nothing listens on now (0 when none could be
// had): bound and let go, so a server started a moment later can take it,
// or a client finds no one there.
int FreeLoopbackPort();

}  // namespace e2e

#endif  // ADDRIX_TESTS_E2E_PROCESS_H_
