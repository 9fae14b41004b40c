#include "tools/platform-sim/test_env.h"

#include <cstdlib>
#include <filesystem>

namespace platform_sim {

TempDir::TempDir() {
  // mkdtemp replaces the X's in place, so this must be a writable array.
  char tmpl[] = "/tmp/addrix-test-XXXXXX";
  const char* made = mkdtemp(tmpl);
  path_ = made != nullptr ? made : "";
}

TempDir::~TempDir() {
  std::error_code ec;
  // An empty path means the folder was never made. Errors are dropped, as a destructor must not
  // throw.
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

std::unique_ptr<TestEnv> TestEnv::Start(TestEnvOptions options, std::string* error) {
  std::unique_ptr<TestEnv> env(new TestEnv());
  if (env->dir_.path().empty()) {
    *error = "cannot make a temporary folder";
    return nullptr;
  }
  if (std::string e = WriteCertSet(env->dir_.path(), options.certs); !e.empty()) {
    *error = e;
    return nullptr;
  }
  SimOptions sim;
  sim.certs_dir = env->dir_.path();
  sim.fixture = std::move(options.fixture);
  if (options.gateway_unix) sim.gateway_unix = env->dir_.File("gw.sock");
  if (options.gateway_tcp) sim.gateway_tcp = "127.0.0.1:0";
  env->sim_ = PlatformSim::Start(std::move(sim), error);
  if (!env->sim_) return nullptr;
  return env;
}

Fixture OnePhoneFixture(std::vector<ContactEntry> contacts, PhoneConfig phone) {
  phone.contacts = std::move(contacts);
  DeviceConfig dev;
  dev.unique_deivce_id = "p1";
  dev.name = "Phone 1";
  dev.model = "Sim";
  dev.phone = std::move(phone);
  Fixture f;
  f.users.push_back({"u1", {dev}});
  return f;
}

}  // namespace platform_sim
