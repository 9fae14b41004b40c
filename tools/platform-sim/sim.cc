/*
 * Turns a fixture into running servers. Start loads the TLS material, starts a phone server for
 * each device that has a phone, and then starts the gateway with the list of users and devices.
 * That order matters, because the gateway's list holds the phones' URLs and a phone's port is
 * known only once it serves. A failure after phones have started returns null and destroys the
 * half-built object, which shuts those phones down.
 */
#include "tools/platform-sim/sim.h"

#include <nlohmann/json.hpp>

#include <filesystem>

#include "common/end_device.pb.h"
#include "tools/platform-sim/certs.h"

namespace platform_sim {

std::unique_ptr<PlatformSim> PlatformSim::Start(SimOptions options, std::string* error) {
  ServerTls phone_tls;
  ServerTls gateway_tls;
  if (std::string e = LoadServerTls(options.certs_dir, kPhoneCert, kPhoneKey, &phone_tls); !e.empty()) {
    *error = e;
    return nullptr;
  }
  if (std::string e = LoadServerTls(options.certs_dir, kGatewayCert, kGatewayKey, &gateway_tls);
      !e.empty()) {
    *error = e;
    return nullptr;
  }

  std::unique_ptr<PlatformSim> sim(new PlatformSim());
  GatewayServer::UserDevices users;
  for (const UserConfig& user : options.fixture.users) {
    std::vector<corvane::apis::common::EndDevice> devices;
    for (const DeviceConfig& d : user.devices) {
      corvane::apis::common::EndDevice dev;
      dev.set_unique_deivce_id(d.unique_deivce_id);
      dev.set_name(d.name);
      dev.set_model(d.model);
      dev.set_is_mobile(d.is_mobile);
      dev.set_is_online(d.is_online);
      dev.set_is_tv(d.is_tv);
      dev.set_device_api_url(d.device_api_url);
      if (d.phone) {
        auto phone = PhoneServer::Start(*d.phone, phone_tls, error);
        if (!phone) return nullptr;
        // Replaces the URL from the fixture, which stays in force for devices without a phone.
        dev.set_device_api_url(phone->ApiUrl());
        sim->phones_.emplace_back(d.unique_deivce_id, std::move(phone));
      }
      devices.push_back(std::move(dev));
    }
    users.emplace_back(user.uid, std::move(devices));
  }

  GatewayServer::Options gw;
  if (!options.gateway_unix.empty()) {
    gw.unix_path = std::filesystem::absolute(options.gateway_unix).string();
  }
  gw.tcp_address = options.gateway_tcp;
  gw.tls = gateway_tls;
  gw.list_devices_delay_ms = options.fixture.list_devices_delay_ms;
  sim->gateway_ = GatewayServer::Start(gw, std::move(users), error);
  if (!sim->gateway_) return nullptr;
  return sim;
}

PlatformSim::~PlatformSim() { Stop(); }

void PlatformSim::Stop() {
  // Null when Start gave up before the gateway was running.
  if (gateway_) gateway_->Shutdown();
  for (auto& [id, phone] : phones_) phone->Shutdown();
}

PhoneServer* PlatformSim::Phone(std::string_view device_id) {
  for (auto& [id, phone] : phones_) {
    if (id == device_id) return phone.get();
  }
  return nullptr;
}

std::string PlatformSim::ReadyJson() const {
  nlohmann::json j;
  j["gateway_unix"] = gateway_ ? gateway_->UnixTarget() : "";
  j["gateway_tcp"] = gateway_ ? gateway_->TcpAddress() : "";
  j["devices"] = nlohmann::json::object();
  // Devices without a phone server don't appear here.
  for (const auto& [id, phone] : phones_) j["devices"][id] = phone->ApiUrl();
  return j.dump(2) + "\n";
}

}  // namespace platform_sim
