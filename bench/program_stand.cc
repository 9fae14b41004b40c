#include "bench/program_stand.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <sched.h>
#include <stdlib.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/e2e/process.h"

namespace bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {
constexpr char kSocket[] = "/kwoapp/run/sys/kwo-apis.socket";
constexpr char kDatabase[] = "/kwoapp/var/addrix-database";
}  // namespace

bool PrivateKwoapp() {
  // Order matters: the process gets its own mount namespace, then its mounts are cut off from the
  // host's, and only then is the tmpfs mounted; with shared mounts it would show up outside. An
  // existing /kwoapp is fine, since it only serves as the mount point.
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      (mkdir("/kwoapp", 0755) != 0 && errno != EEXIST) || mount("tmpfs", "/kwoapp", "tmpfs", 0, nullptr) != 0) {
    std::fprintf(stderr, "cannot make a private /kwoapp (%s); run as root\n", std::strerror(errno));
    return false;
  }
  return true;
}

bool ParseStandFlag(const std::string& arg, std::initializer_list<std::pair<std::string_view, int*>> ints,
                    std::string* addrix) {
  const size_t eq = arg.find('=');
  if (eq == std::string::npos) return false;
  const std::string_view name = std::string_view(arg).substr(0, eq);
  if (name == "--addrix") {
    *addrix = arg.substr(eq + 1);
    return true;
  }
  // atoi gives 0 for text that is no number, so that is refused along with 0 and below.
  const int value = std::atoi(arg.c_str() + eq + 1);
  if (value <= 0) return false;
  // Names are compared with their dashes: "--rounds=5" matches an entry "--rounds" and stores 5.
  for (const auto& [flag, field] : ints) {
    if (flag == name) {
      *field = value;
      return true;
    }
  }
  return false;
}

std::unique_ptr<ProgramStand> ProgramStand::Prepare(const std::string& prefix, const std::string& addrix,
                                                    const std::string& fixture) {
  std::string work = "/tmp/" + prefix + "-XXXXXX";
  if (mkdtemp(work.data()) == nullptr) {
    std::fprintf(stderr, "mkdtemp: %s\n", std::strerror(errno));
    return nullptr;
  }
  std::unique_ptr<ProgramStand> stand(new ProgramStand(work, addrix));
  const std::string certs = work + "/sim";
  const std::string make = "bash '" + e2e::SourceDir() + "/tools/platform-sim/make-certs.sh' '" + certs +
                           "' >/dev/null";
  if (std::system(make.c_str()) != 0) return stand->Fail("make-certs.sh failed"), nullptr;
  std::error_code ec;
  fs::create_directories("/kwoapp/run/certs", ec);
  fs::create_directories("/kwoapp/run/sys", ec);
  for (const char* file : {"box.crt", "app.crt", "app.key"}) {
    // copy_file without options does not overwrite, so a second Prepare in the same /kwoapp fails
    // here.
    fs::copy_file(certs + "/" + file, std::string("/kwoapp/run/certs/") + file, ec);
    if (ec) return stand->Fail(std::string("copying ") + file + ": " + ec.message()), nullptr;
  }
  std::ofstream(work + "/fixture.json") << fixture;
  unsetenv("KWOAPP_API_GATEWAY_ADDRESS");  // the service dials the socket, with TLS
  return stand;
}

bool ProgramStand::StartGateway() {
  const std::string ready = work_ + "/sim.ready";
  // A file left by an earlier start would end the wait below at once.
  fs::remove(ready);
  std::string error;
  sim_ = ChildProcess::Start({e2e::BinaryDir() + "/platform-sim", "--certs", work_ + "/sim", "--fixture",
                              work_ + "/fixture.json", "--gateway-unix", kSocket, "--ready-file", ready},
                             work_ + "/sim.log", &error);
  if (!sim_) return Fail(error);
  // 600 waits of 50 ms make about 30 seconds at most.
  for (int i = 0; i < 600 && !fs::exists(ready); ++i) std::this_thread::sleep_for(milliseconds(50));
  return fs::exists(ready) || Fail("the stand-in did not start");
}

bool ProgramStand::StartService() {
  port_ = e2e::FreeLoopbackPort();
  std::string error;
  service_ = ChildProcess::Start({addrix_, "-addr", "127.0.0.1:" + std::to_string(port_), "-dbdir", kDatabase},
                                 work_ + "/service.log", &error);
  if (!service_) return Fail(error);
  httplib::Client client("127.0.0.1", port_);
  client.set_connection_timeout(1, 0);
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < until && service_->Running()) {
    // Any HTTP answer counts, whatever its status; a service that exits ends the loop early.
    if (client.Get("/")) return true;
    std::this_thread::sleep_for(milliseconds(50));
  }
  return Fail("the service did not listen");
}

bool ProgramStand::Fail(const std::string& what) {
  std::fprintf(stderr, "FAIL: %s (logs in %s)\n", what.c_str(), work_.c_str());
  keep_ = true;
  return false;
}

ProgramStand::~ProgramStand() {
  // The service goes before the gateway it dials, and both before the folder that holds their
  // logs.
  service_.reset();
  sim_.reset();
  if (!keep_) fs::remove_all(work_);
}

}  // namespace bench
