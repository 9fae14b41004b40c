/*
 * Checks the fixture loader, the parser's error texts and the contact generator, without starting
 * a server. Failures come back as a string in FixtureResult, so the tests compare that string
 * first or make it the whole check. The first test reads a fixture from disk, the second feeds
 * small JSON texts straight to the parser, and the third compares generator runs with equal and
 * with different seeds.
 */
#include "tools/platform-sim/fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

namespace platform_sim {
namespace {

// Without the variable the path is relative, so the test then has to run from the source root.
std::string SourceDir() {
  const char* dir = std::getenv("ADDRIX_SOURCE_DIR");
  return dir != nullptr ? dir : ".";
}

TEST(PlatformSimFixtureTest, ExampleFixtureOfTheReadmeLoads) {
  FixtureResult r = LoadFixture(SourceDir() + "/tools/platform-sim/fixtures/example.json");
  // The error is compared before the sizes, so a failed load prints its message and the test stops
  // before it indexes an empty list.
  ASSERT_EQ(r.error, "");
  ASSERT_EQ(r.fixture.users.size(), 2u);
  const UserConfig& alice = r.fixture.users[0];
  EXPECT_EQ(alice.uid, "alice");
  ASSERT_EQ(alice.devices.size(), 2u);
  ASSERT_TRUE(alice.devices[0].phone.has_value());
  const PhoneConfig& phone = *alice.devices[0].phone;
  // Listed contacts first, then the generated ones.
  ASSERT_EQ(phone.contacts.size(), 3u + 120u);
  EXPECT_EQ(phone.contacts[0].name, "张三");
  EXPECT_EQ(phone.contacts[0].phones, (std::vector<std::string>{"13800138000", "+86 10 6552 1234"}));
  // A contact without numbers is kept with an empty list, not dropped.
  EXPECT_TRUE(phone.contacts[2].phones.empty());
  EXPECT_EQ(phone.batch_size, 50);
  EXPECT_FALSE(alice.devices[1].phone.has_value());
  EXPECT_TRUE(alice.devices[1].is_tv);
  EXPECT_FALSE(alice.devices[1].is_mobile);
  const DeviceConfig& old_phone = r.fixture.users[1].devices[0];
  ASSERT_TRUE(old_phone.phone.has_value());
  EXPECT_EQ(old_phone.phone->legacy, LegacyMode::kNotImplemented);
  EXPECT_TRUE(old_phone.is_mobile);  // default
  EXPECT_FALSE(r.fixture.users[1].devices[1].is_online);
}

TEST(PlatformSimFixtureTest, MistakesAreReportedWithTheirPlace) {
  const struct {
    const char* json;
    const char* error;
  } cases[] = {
      {"{", nullptr},
      {R"({"userz": []})", "fixture: unknown key \"userz\""},
      {R"({"users": [{"devices": []}]})", "fixture.users[0].uid: missing"},
      {R"({"users": [{"uid": "u", "devices": [{"is_mobile": "yes"}]}]})",
       "fixture.users[0].devices[0].is_mobile: wrong type"},
      {R"({"users": [{"uid": "u", "devices": [{"phone": {"legacy": "old"}}]}]})",
       "fixture.users[0].devices[0].phone.legacy: unknown mode \"old\""},
      {R"({"users": [{"uid": "u", "devices": [{"phone": {"generate": -1}}]}]})",
       "fixture.users[0].devices[0].phone.generate: negative"},
      {R"({"users": [{"uid": "u", "devices": [{"phone": {"contacts": [{"nom": "x"}]}}]}]})",
       "fixture.users[0].devices[0].phone.contacts[0]: unknown key \"nom\""},
      {R"({"users": [{"uid": "u", "devices": [{"unique_deivce_id": "p", "phone": {}},
                                              {"unique_deivce_id": "p", "phone": {}}]}]})",
       "fixture.users[0].devices[1].unique_deivce_id: a phone with this id exists already"},
  };
  for (const auto& c : cases) {
    FixtureResult r = ParseFixture(c.json);
    // A null error marks text that is not JSON at all: only a fragment of the message is checked
    // there, while the other cases fix the whole text, with indexes counted from 0.
    if (c.error == nullptr) {
      EXPECT_NE(r.error.find("invalid JSON"), std::string::npos) << r.error;
    } else {
      EXPECT_EQ(r.error, c.error) << c.json;
    }
  }
}

TEST(PlatformSimFixtureTest, GeneratedContactsAreRealisticAndRepeatable) {
  const auto a = GenerateContacts(300, 42);
  const auto b = GenerateContacts(300, 42);
  const auto c = GenerateContacts(300, 43);
  ASSERT_EQ(a.size(), 300u);
  std::set<std::string> ids;
  bool chinese = false;
  bool latin = false;
  bool several_numbers = false;
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].name, b[i].name);
    EXPECT_EQ(a[i].phones, b[i].phones);
    ids.insert(a[i].id);
    EXPECT_FALSE(a[i].name.empty());
    EXPECT_GE(a[i].phones.size(), 1u);
    EXPECT_LE(a[i].phones.size(), 3u);
    several_numbers |= a[i].phones.size() > 1;
    // The first byte of 张 is 0xe5, while ASCII letters end at 0x7a. The cast matters where char is
    // signed: 0xe5 would be -27 and fail the comparison.
    chinese |= static_cast<unsigned char>(a[i].name[0]) >= 0xe4;  // CJK in UTF-8
    latin |= a[i].name.find(' ') != std::string::npos;
  }
  EXPECT_EQ(ids.size(), a.size());
  EXPECT_TRUE(chinese);
  EXPECT_TRUE(latin);
  EXPECT_TRUE(several_numbers);
  bool differs = false;
  // One differing name is enough, since two seeds may well agree at some positions.
  for (size_t i = 0; i < a.size(); ++i) differs |= a[i].name != c[i].name;
  EXPECT_TRUE(differs);
}

}  // namespace
}  // namespace platform_sim
