#ifndef ADDRIX_TOOLS_PLATFORM_SIM_TEST_ENV_H_
#define ADDRIX_TOOLS_PLATFORM_SIM_TEST_ENV_H_

#include <memory>
#include <string>

#include "tools/platform-sim/certs.h"
#include "tools/platform-sim/fixture.h"
#include "tools/platform-sim/sim.h"

// A ready stand-in for tests: a private temporary folder with a fresh
// certificate set, and the stand-in serving a fixture from it.

namespace platform_sim {

// A temporary folder under /tmp, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct TestEnvOptions {
  CertSetOptions certs;
  Fixture fixture;
  bool gateway_unix = true;  // TLS on <dir>/gw.sock
  bool gateway_tcp = false;  // plaintext on 127.0.0.1, any port
};

class TestEnv {
 public:
  // Null with `error` set on failure.
  static std::unique_ptr<TestEnv> Start(TestEnvOptions options, std::string* error);

  const TempDir& dir() const { return dir_; }
  std::string CaFile() const { return dir_.File(kCaCert); }
  std::string CertFile() const { return dir_.File(kAppCert); }
  std::string KeyFile() const { return dir_.File(kAppKey); }
  // "unix:///…/gw.sock", or empty.
  std::string GatewayUnixTarget() { return sim_->Gateway().UnixTarget(); }
  // "127.0.0.1:<port>", or empty.
  std::string GatewayTcpAddress() { return sim_->Gateway().TcpAddress(); }
  PlatformSim& sim() { return *sim_; }
  PhoneServer* Phone(const std::string& device_id) { return sim_->Phone(device_id); }

 private:
  TestEnv() = default;
  TempDir dir_;
  std::unique_ptr<PlatformSim> sim_;
};

// A fixture of one user "u1" with one phone "p1" holding `contacts`.
Fixture OnePhoneFixture(std::vector<ContactEntry> contacts, PhoneConfig phone = PhoneConfig());

}  // namespace platform_sim

#endif  // ADDRIX_TOOLS_PLATFORM_SIM_TEST_ENV_H_
