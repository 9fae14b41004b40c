/*
 * Turns a JSON description of users, their devices and the phones behind them into a Fixture, and
 * makes up contacts from a seed. LoadFixture passes a file's text to ParseFixture, which walks
 * users and devices and calls ParsePhone for a device that has a phone; ParsePhone adds generated
 * contacts to the listed ones. Parsing stops at the first problem, and the error names its place,
 * such as fixture.users[0].devices[1]. Check the error before using the fixture, since users
 * parsed earlier remain in it.
 */
#include "tools/platform-sim/fixture.h"

#include <nlohmann/json.hpp>

#include <array>
#include <fstream>
#include <set>
#include <sstream>

namespace platform_sim {

namespace {

using nlohmann::json;

// A small portable generator (splitmix64): std::uniform_int_distribution
// differs between standard libraries, and fixtures must not.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  // Each call moves the state on by one step, so the number and order of draws decide the values
  // that follow. An added draw changes the rest of the contacts for a given seed.
  uint64_t Next() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // n must not be zero, so Pick needs a non-empty table.
  size_t Below(size_t n) { return static_cast<size_t>(Next() % n); }
  template <class C>
  const auto& Pick(const C& items) { return items[Below(std::size(items))]; }
  std::string Digits(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s.push_back(static_cast<char>('0' + Below(10)));
    return s;
  }

 private:
  uint64_t state_;
};

// The entry count must match the declared size: too few entries would leave null pointers for Pick
// to return. Reordering or resizing a table changes which names a seed yields.
constexpr std::array<const char*, 60> kSurnames = {
    "王", "李", "张", "刘", "陈", "杨", "黄", "赵", "吴", "周", "徐", "孙", "马", "朱", "胡",
    "郭", "何", "高", "林", "罗", "郑", "梁", "谢", "宋", "唐", "许", "韩", "冯", "邓", "曹",
    "彭", "曾", "肖", "田", "董", "袁", "潘", "于", "蒋", "蔡", "余", "杜", "叶", "程", "苏",
    "魏", "吕", "丁", "任", "沈", "姚", "卢", "姜", "崔", "钟", "谭", "陆", "汪", "欧阳", "司马"};
constexpr std::array<const char*, 48> kGiven = {
    "伟", "芳", "娜", "秀", "英", "敏", "静", "丽", "强", "磊", "军", "洋", "勇", "艳", "杰", "娟",
    "涛", "明", "超", "兰", "霞", "平", "刚", "桂", "婷", "浩", "宇", "欣", "怡", "子", "轩", "涵",
    "梓", "睿", "博", "文", "晨", "思", "嘉", "佳", "俊", "雪", "琳", "鹏", "飞", "华", "建", "国"};
constexpr std::array<const char*, 30> kFirst = {
    "James", "Mary", "John", "Patricia", "Robert", "Jennifer", "Michael", "Linda", "David",
    "Elizabeth", "William", "Susan", "José", "Zoë", "Renée", "Björn", "François", "Ingrid",
    "Mateo", "Sofía", "Liam", "Olivia", "Noah", "Emma", "Hiro", "Yuki", "Anna", "Lukas", "Chloé",
    "Sean"};
constexpr std::array<const char*, 30> kLast = {
    "Smith", "Johnson", "Williams", "Brown", "Jones", "García", "Miller", "Davis", "Müller",
    "O'Brien", "Nguyen", "Kowalski", "Rossi", "Dubois", "Tanaka", "Kim", "Novak", "Andersson",
    "van der Berg", "Silva", "Chen", "Wong", "Lee", "Martin", "Schmidt", "López", "Ivanov",
    "Hansen", "Murphy", "Fischer"};
constexpr std::array<const char*, 12> kNicknames = {
    "妈妈", "爸爸", "老婆", "老公", "宝贝", "房东", "快递小哥", "Mom", "Dad", "Dr. Chen",
    "Pizza Hut", "物业前台"};
constexpr std::array<const char*, 14> kMobilePrefixes = {
    "130", "131", "135", "136", "138", "139", "150", "152", "158", "177", "180", "186", "188", "199"};

std::string Name(Rng& rng) {
  // Of the 20 values, 0 to 10 give a Chinese name, 11 to 17 a first and last name, and 18 and 19 a
  // nickname.
  const size_t kind = rng.Below(20);
  if (kind < 11) {  // Chinese: surname and one or two characters
    std::string name = rng.Pick(kSurnames);
    name += rng.Pick(kGiven);
    if (rng.Below(3) != 0) name += rng.Pick(kGiven);
    return name;
  }
  if (kind < 18) return std::string(rng.Pick(kFirst)) + " " + rng.Pick(kLast);
  return rng.Pick(kNicknames);
}

std::string Number(Rng& rng) {
  const size_t kind = rng.Below(12);
  if (kind < 7) {
    const std::string p = rng.Pick(kMobilePrefixes);
    const std::string a = rng.Digits(4);
    const std::string b = rng.Digits(4);
    // p has three digits and a and b four each, so the layouts carry the same 11 digits; cases 2
    // and 3 put +86 in front.
    switch (rng.Below(5)) {
      case 0: return p + a + b;
      case 1: return p + " " + a + " " + b;
      case 2: return "+86 " + p + " " + a + " " + b;
      case 3: return "+86" + p + a + b;
      default: return p + "-" + a + "-" + b;
    }
  }
  if (kind < 9) {
    switch (rng.Below(3)) {
      case 0: return "010-" + rng.Digits(4) + " " + rng.Digits(4);
      case 1: return "021-" + rng.Digits(8);
      default: return "(0755) " + rng.Digits(4) + " " + rng.Digits(4);
    }
  }
  // This range and the next are set aside for fictional use, so random last digits do not reach a
  // real subscriber.
  if (kind < 10) return "+1 (415) 555-01" + rng.Digits(2);
  if (kind < 11) return "+44 20 7946 0" + rng.Digits(3);
  return rng.Below(2) == 0 ? "10086" : "95588";
}

// Reads an optional member of the expected type; a wrong type is an error.
template <class T>
bool Read(const json& obj, const char* key, T* out, std::string* error, const std::string& where) {
  // An absent key leaves *out as it was, so the caller's default stands. A null value counts as
  // present: null for generate is an error.
  auto it = obj.find(key);
  if (it == obj.end()) return true;
  try {
    *out = it->get<T>();
    return true;
  } catch (const json::exception&) {
    *error = where + "." + key + ": wrong type";
    return false;
  }
}

// Must run before the other reads of an object: it reports a misspelt key instead of ignoring it,
// and json::value, called later outside a try block, throws on anything but an object.
bool OnlyKeys(const json& obj, std::initializer_list<const char*> keys, std::string* error,
              const std::string& where) {
  if (!obj.is_object()) {
    *error = where + ": not an object";
    return false;
  }
  std::set<std::string> allowed(keys.begin(), keys.end());
  for (const auto& [k, v] : obj.items()) {
    if (!allowed.count(k)) {
      *error = where + ": unknown key \"" + k + "\"";
      return false;
    }
  }
  return true;
}

// May leave *phone half filled on failure, so the caller passes a local one and drops it. A new
// key needs both an entry in the list below and code that reads it.
bool ParsePhone(const json& j, const std::string& where, PhoneConfig* phone, std::string* error) {
  if (!OnlyKeys(j, {"contacts", "generate", "seed", "batch_size", "empty_messages", "fail_after",
                    "message_delay_ms", "legacy", "token_ttl_ms", "token_grace_ms", "token_no_deadline", "refuse_tokens"},
                error, where)) {
    return false;
  }
  if (auto it = j.find("contacts"); it != j.end()) {
    if (!it->is_array()) {
      *error = where + ".contacts: not an array";
      return false;
    }
    for (size_t i = 0; i < it->size(); ++i) {
      const json& c = (*it)[i];
      const std::string cw = where + ".contacts[" + std::to_string(i) + "]";
      ContactEntry entry;
      if (!OnlyKeys(c, {"id", "name", "phones"}, error, cw) || !Read(c, "id", &entry.id, error, cw) ||
          !Read(c, "name", &entry.name, error, cw) || !Read(c, "phones", &entry.phones, error, cw)) {
        return false;
      }
      phone->contacts.push_back(std::move(entry));
    }
  }
  // These three are processed here rather than stored as read, so their defaults are set here; the
  // other settings go straight into *phone and keep its defaults when absent.
  int generate = 0;
  uint64_t seed = 1;
  std::string legacy = "none";
  if (!Read(j, "generate", &generate, error, where) || !Read(j, "seed", &seed, error, where) ||
      !Read(j, "batch_size", &phone->batch_size, error, where) ||
      !Read(j, "empty_messages", &phone->empty_messages, error, where) ||
      !Read(j, "fail_after", &phone->fail_after, error, where) ||
      !Read(j, "message_delay_ms", &phone->message_delay_ms, error, where) ||
      !Read(j, "legacy", &legacy, error, where) ||
      !Read(j, "token_ttl_ms", &phone->token_ttl_ms, error, where) ||
      !Read(j, "token_grace_ms", &phone->token_grace_ms, error, where) ||
      !Read(j, "token_no_deadline", &phone->token_no_deadline, error, where) ||
      !Read(j, "refuse_tokens", &phone->refuse_tokens, error, where)) {
    return false;
  }
  // GenerateContacts would treat a negative count as zero, so it is reported here.
  if (generate < 0) {
    *error = where + ".generate: negative";
    return false;
  }
  if (legacy == "none") {
    phone->legacy = LegacyMode::kNone;
  } else if (legacy == "not-implemented") {
    phone->legacy = LegacyMode::kNotImplemented;
  } else if (legacy == "unimplemented-empty") {
    phone->legacy = LegacyMode::kUnimplementedEmpty;
  } else {
    *error = where + ".legacy: unknown mode \"" + legacy + "\"";
    return false;
  }
  // Generated contacts follow the listed ones. Each call starts a new generator, so two phones
  // with the same seed and count get the same contacts.
  for (auto& c : GenerateContacts(generate, seed)) phone->contacts.push_back(std::move(c));
  return true;
}

}  // namespace

// A larger count with the same seed only appends: the first 3 of 5 contacts equal those of a call
// for 3.
std::vector<ContactEntry> GenerateContacts(int count, uint64_t seed, std::string_view id_prefix) {
  Rng rng(seed);
  std::vector<ContactEntry> out;
  // Without the max, a negative count would turn into a huge size_t and reserve would throw.
  out.reserve(static_cast<size_t>(std::max(count, 0)));
  for (int i = 0; i < count; ++i) {
    ContactEntry c;
    c.id = std::string(id_prefix) + std::to_string(i + 1);
    c.name = Name(rng);
    // Below(3) is 0, 1 or 2, so a contact has one to three numbers, which may repeat.
    const size_t numbers = 1 + rng.Below(3);
    for (size_t n = 0; n < numbers; ++n) c.phones.push_back(Number(rng));
    out.push_back(std::move(c));
  }
  return out;
}

FixtureResult ParseFixture(std::string_view text) {
  FixtureResult result;
  // Refers into result, so an early return carries the message along.
  std::string& error = result.error;
  json root;
  try {
    root = json::parse(text);
  } catch (const json::exception& e) {
    error = std::string("fixture: invalid JSON: ") + e.what();
    return result;
  }
  if (!OnlyKeys(root, {"users", "list_devices_delay_ms"}, &error, "fixture") ||
      !Read(root, "list_devices_delay_ms", &result.fixture.list_devices_delay_ms, &error, "fixture")) {
    return result;
  }
  // A missing key gives an empty array, so "{}" is accepted as a fixture with no users.
  const json users = root.value("users", json::array());
  if (!users.is_array()) {
    error = "fixture.users: not an array";
    return result;
  }
  // Spans all users, but holds only the ids of devices with a phone; devices without one may share
  // an id.
  std::set<std::string> device_ids;
  for (size_t u = 0; u < users.size(); ++u) {
    const std::string uw = "fixture.users[" + std::to_string(u) + "]";
    UserConfig user;
    if (!OnlyKeys(users[u], {"uid", "devices"}, &error, uw) || !Read(users[u], "uid", &user.uid, &error, uw)) {
      return result;
    }
    if (user.uid.empty()) {
      error = uw + ".uid: missing";
      return result;
    }
    const json devices = users[u].value("devices", json::array());
    if (!devices.is_array()) {
      error = uw + ".devices: not an array";
      return result;
    }
    for (size_t d = 0; d < devices.size(); ++d) {
      const std::string dw = uw + ".devices[" + std::to_string(d) + "]";
      const json& j = devices[d];
      DeviceConfig dev;
      // The JSON must spell unique_deivce_id exactly this way; another spelling is rejected as an
      // unknown key.
      if (!OnlyKeys(j, {"unique_deivce_id", "name", "model", "is_mobile", "is_online", "is_tv",
                        "device_api_url", "phone"},
                    &error, dw) ||
          !Read(j, "unique_deivce_id", &dev.unique_deivce_id, &error, dw) ||
          !Read(j, "name", &dev.name, &error, dw) || !Read(j, "model", &dev.model, &error, dw) ||
          !Read(j, "is_mobile", &dev.is_mobile, &error, dw) ||
          !Read(j, "is_online", &dev.is_online, &error, dw) || !Read(j, "is_tv", &dev.is_tv, &error, dw) ||
          !Read(j, "device_api_url", &dev.device_api_url, &error, dw)) {
        return result;
      }
      // An absent phone leaves dev.phone as it was, while an empty object gives a phone with
      // default settings.
      if (auto it = j.find("phone"); it != j.end()) {
        PhoneConfig phone;
        if (!ParsePhone(*it, dw + ".phone", &phone, &error)) return result;
        dev.phone = std::move(phone);
      }
      // Phones are looked up by device id, so a phone's id must be unique.
      if (dev.phone && !device_ids.insert(dev.unique_deivce_id).second) {
        error = dw + ".unique_deivce_id: a phone with this id exists already";
        return result;
      }
      user.devices.push_back(std::move(dev));
    }
    result.fixture.users.push_back(std::move(user));
  }
  return result;
}

FixtureResult LoadFixture(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return FixtureResult{{}, "fixture: cannot read " + path};
  std::stringstream buf;
  // An empty file leaves buf empty, and ParseFixture then reports invalid JSON.
  buf << in.rdbuf();
  return ParseFixture(buf.str());
}

}  // namespace platform_sim
