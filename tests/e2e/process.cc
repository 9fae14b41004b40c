/*
 * Starts child programs with chosen arguments and environment, and finds an unused loopback port.
 * A run sends the child's stdout and stderr to two temporary files, waits for it to end, then
 * reads both back and deletes them.
 */
#include "tests/e2e/process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

extern char** environ;

namespace e2e {
namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

std::string SourceDir() { return ADDRIX_SOURCE_DIR_PATH; }
std::string BinaryDir() { return ADDRIX_BINARY_DIR_PATH; }

RunResult RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  char out_path[] = "/tmp/addrix-run-out-XXXXXX";
  char err_path[] = "/tmp/addrix-run-err-XXXXXX";
  // Files rather than pipes let the child write any amount without blocking while the parent sits
  // in waitpid.
  int out_fd = mkstemp(out_path);
  int err_fd = mkstemp(err_path);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);

  // The test's own environment, with `env` ("NAME=value", or "NAME" to
  // remove it) applied on top.
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) env_strings.push_back(*e);
  for (const auto& kv : env) {
    std::string key = kv.substr(0, kv.find('='));
    // Matching includes the "=", so "PATH" drops "PATH=/bin" but keeps "PATH_X=1".
    std::erase_if(env_strings, [&](const std::string& s) { return s.compare(0, key.size() + 1, key + "=") == 0; });
    if (kv.find('=') != std::string::npos) env_strings.push_back(kv);
  }
  // These hold pointers into the strings, so the string vectors must not change once they are
  // filled.
  std::vector<char*> envp, args;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& a : argv_copy) args.push_back(a.data());
  args.push_back(nullptr);

  RunResult r;
  pid_t pid;
  // args[0] must be a path, since posix_spawn does not search PATH. If the spawn fails, exit_code
  // stays -1.
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by signal 9 gives 137, as in a shell.
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  close(out_fd);
  close(err_fd);
  // Reopening by path reads from the start, and must come before unlink.
  r.out = Slurp(out_path);
  r.err = Slurp(err_path);
  unlink(out_path);
  unlink(err_path);
  return r;
}

int FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so bind picks a free one and getsockname reports it.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  if (fd >= 0) close(fd);
  return port;
}

}  // namespace e2e
