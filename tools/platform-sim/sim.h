#ifndef ADDRIX_TOOLS_PLATFORM_SIM_SIM_H_
#define ADDRIX_TOOLS_PLATFORM_SIM_SIM_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/platform-sim/fixture.h"
#include "tools/platform-sim/gateway_server.h"
#include "tools/platform-sim/phone.h"

namespace platform_sim {

struct SimOptions {
  std::string certs_dir;      // a certificate set (certs.h, make-certs.sh)
  Fixture fixture;
  std::string gateway_unix;   // socket path; empty: none
  std::string gateway_tcp;    // loopback "host:port" (port 0 picks one); empty: none
};

// The whole stand-in: one phone server per device with a phone, and the
// gateway reporting every user's devices, phones with the URL of their
// server. Runs in-process; tests inspect and reconfigure it while it runs.
class PlatformSim {
 public:
  // Starts everything; null with `error` set on failure.
  static std::unique_ptr<PlatformSim> Start(SimOptions options, std::string* error);
  ~PlatformSim();
  void Stop();

  GatewayServer& Gateway() { return *gateway_; }
  // The phone behind a device id, or null.
  PhoneServer* Phone(std::string_view device_id);
  // {"gateway_unix": "unix:///…", "gateway_tcp": "127.0.0.1:…",
  //  "devices": {"<device id>": "https://127.0.0.1:…/api", …}}
  std::string ReadyJson() const;

 private:
  PlatformSim() = default;

  std::vector<std::pair<std::string, std::unique_ptr<PhoneServer>>> phones_;
  std::unique_ptr<GatewayServer> gateway_;
};

}  // namespace platform_sim

#endif  // ADDRIX_TOOLS_PLATFORM_SIM_SIM_H_
