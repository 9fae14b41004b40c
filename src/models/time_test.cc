#include "models/time.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace models {
namespace {

// Runs the test body with a fixed local zone, restoring the old one after.
class ZoneTest : public ::testing::Test {
 protected:
  void SetZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }
};

TEST_F(ZoneTest, TextFormsInLocalZone) {
  struct Case {
    const char* tz;
    int64_t nanos;
    const char* db;
    const char* json;
  } cases[] = {
      {"UTC", 1765799990123456789, "2025-12-15 11:59:50.123456789+00:00", "2025-12-15T11:59:50.123456789Z"},
      {"UTC", 1765799990000000000, "2025-12-15 11:59:50+00:00", "2025-12-15T11:59:50Z"},
      {"UTC", 1765799990120000000, "2025-12-15 11:59:50.12+00:00", "2025-12-15T11:59:50.12Z"},
      {"Asia/Shanghai", 1765799990123456789, "2025-12-15 19:59:50.123456789+08:00",
       "2025-12-15T19:59:50.123456789+08:00"},
      {"America/New_York", 1765799990000000000, "2025-12-15 06:59:50-05:00", "2025-12-15T06:59:50-05:00"},
  };
  for (const auto& c : cases) {
    SetZone(c.tz);
    Time t = Time::FromUnixNanos(c.nanos);
    EXPECT_EQ(t.DbText(), c.db) << c.tz;
    EXPECT_EQ(t.Rfc3339(), c.json) << c.tz;
    auto back = Time::ParseDbText(c.db);
    ASSERT_TRUE(back.has_value()) << c.db;
    EXPECT_EQ(back->UnixNanos(), c.nanos) << c.db;
  }
}

TEST_F(ZoneTest, ZeroTimeIsBeforeEverything) {
  SetZone("UTC");
  Time zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.Rfc3339(), "0001-01-01T00:00:00Z");
  EXPECT_TRUE(zero < Time::FromUnixNanos(INT64_MIN + 1));
  EXPECT_TRUE(zero.Add(INT64_MAX) < Time::Now());
  auto back = Time::ParseDbText(zero.DbText());
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(back->IsZero());
}

TEST_F(ZoneTest, AddSaturates) {
  Time t = Time::FromUnixNanos(INT64_MAX - 5);
  EXPECT_EQ(t.Add(100).UnixNanos(), INT64_MAX);
}

TEST_F(ZoneTest, StartOfMonthIsLocal) {
  SetZone("Asia/Shanghai");
  // 2026-12-01 00:30 in Shanghai is still November 30 in UTC.
  auto t = Time::ParseDbText("2026-12-01 00:30:00+08:00");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->StartOfLocalMonth().DbText(), "2026-12-01 00:00:00+08:00");
}

TEST(TimeParse, RejectsGarbage) {
  for (const char* s : {"", "2026-12-01", "2026-12-01 00:30:00+0800", "yesterday", "2026-12-01 00:30:00 junk"}) {
    EXPECT_FALSE(Time::ParseDbText(s).has_value()) << s;
  }
}

}  // namespace
}  // namespace models
