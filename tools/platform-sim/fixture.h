#ifndef ADDRIX_TOOLS_PLATFORM_SIM_FIXTURE_H_
#define ADDRIX_TOOLS_PLATFORM_SIM_FIXTURE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The stand-in's world: users, their end devices, and the simulated phones
// behind some of those devices. Read from a JSON file (format in README.md)
// or built in code by tests.

namespace platform_sim {

struct ContactEntry {
  std::string id;
  std::string name;
  std::vector<std::string> phones;
};

// How a phone answers the stream method of the contacts service.
enum class LegacyMode {
  kNone,                // ListContactsStream works
  kNotImplemented,      // UNIMPLEMENTED "method ListContactsStream not implemented", as older devices
  kUnimplementedEmpty,  // UNIMPLEMENTED with an empty message, as a server that lacks the method
};

struct PhoneConfig {
  std::vector<ContactEntry> contacts{};  // the address book, in the order it is sent
  int batch_size = 50;          // contacts per stream message; <= 0: all in one message
  bool empty_messages = false;  // an empty message before every batch and one at the end
  int fail_after = -1;          // >= 0: after that many stream messages, fail with INTERNAL
  int64_t message_delay_ms = 0;  // pause before each stream message
  LegacyMode legacy = LegacyMode::kNone;
  // Token grants: the deadline told to the client is grant time + ttl (may
  // lie in the past); the phone accepts the token until deadline + grace.
  // Without a deadline the reply carries none and the phone accepts the
  // token for ever.
  int64_t token_ttl_ms = 3600 * 1000;
  int64_t token_grace_ms = 0;
  bool token_no_deadline = false;
  bool refuse_tokens = false;  // answer every token request PERMISSION_DENIED
  // Latches: while set, token requests (hold_tokens) or contacts calls that
  // carry a valid token (hold_contacts) are accepted and not answered; they
  // go on when the flag is cleared, and end when the caller gives up.
  bool hold_tokens = false;
  bool hold_contacts = false;
};

struct DeviceConfig {
  std::string unique_deivce_id;
  std::string name;
  std::string model;
  bool is_mobile = true;
  bool is_online = true;
  bool is_tv = false;
  std::string device_api_url;       // used as given when there is no phone
  std::optional<PhoneConfig> phone;  // a simulated phone; fills device_api_url
};

struct UserConfig {
  std::string uid;
  std::vector<DeviceConfig> devices;
};

struct Fixture {
  std::vector<UserConfig> users;
  int64_t list_devices_delay_ms = 0;  // delay before answering ListEndDevices
};

struct FixtureResult {
  Fixture fixture;
  std::string error;  // empty on success
};

FixtureResult ParseFixture(std::string_view json);
FixtureResult LoadFixture(const std::string& path);

// `count` realistic contacts from `seed`: Chinese and Latin names, one to
// three numbers each in the formats people store (mobile, landline,
// international). The same seed gives the same contacts on every machine.
std::vector<ContactEntry> GenerateContacts(int count, uint64_t seed, std::string_view id_prefix = "g");

}  // namespace platform_sim

#endif  // ADDRIX_TOOLS_PLATFORM_SIM_FIXTURE_H_
