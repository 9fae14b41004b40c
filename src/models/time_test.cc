#include "models/time.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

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

// Daylight saving, half-hour offsets and offsets with seconds (local mean
// time) included: the text names the local wall clock and the offset in
// force at that very second, and both forms read back to the same instant.
TEST_F(ZoneTest, TextFormsInLocalZone) {
  constexpr int64_t kS = 1000000000;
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
      // Berlin, spring forward on 2025-03-30 at 01:00 UTC.
      {"Europe/Berlin", 1743296399 * kS, "2025-03-30 01:59:59+01:00", "2025-03-30T01:59:59+01:00"},
      {"Europe/Berlin", 1743296400 * kS, "2025-03-30 03:00:00+02:00", "2025-03-30T03:00:00+02:00"},
      // Berlin, fall back on 2025-10-26 at 01:00 UTC: 02:30 happens twice.
      {"Europe/Berlin", 1761438600 * kS, "2025-10-26 02:30:00+02:00", "2025-10-26T02:30:00+02:00"},
      {"Europe/Berlin", 1761442200 * kS, "2025-10-26 02:30:00+01:00", "2025-10-26T02:30:00+01:00"},
      {"America/St_Johns", 1765799990 * kS, "2025-12-15 08:29:50-03:30", "2025-12-15T08:29:50-03:30"},
      {"America/St_Johns", 1752579000 * kS, "2025-07-15 09:00:00-02:30", "2025-07-15T09:00:00-02:30"},
      {"Europe/Amsterdam", -2208988800 * kS, "1900-01-01 00:19:32+00:19:32", "1900-01-01T00:19:32+00:19:32"},
      {"Africa/Monrovia", 0, "1969-12-31 23:15:30-00:44:30", "1969-12-31T23:15:30-00:44:30"},
      {"Africa/Monrovia", 94694400 * kS, "1973-01-01 00:00:00+00:00", "1973-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    SetZone(c.tz);
    Time t = Time::FromUnixNanos(c.nanos);
    EXPECT_EQ(t.DbText(), c.db) << c.tz;
    EXPECT_EQ(t.Rfc3339(), c.json) << c.tz;
    for (const char* text : {c.db, c.json}) {
      auto back = Time::ParseDbText(text);
      ASSERT_TRUE(back.has_value()) << text;
      EXPECT_EQ(back->UnixNanos(), c.nanos) << text;
    }
  }
}

// The C library's own conversion, as the text used to be made.
std::string LibcDbText(int64_t secs) {
  time_t t = static_cast<time_t>(secs);
  struct tm tm {};
  localtime_r(&t, &tm);
  char head[32];
  strftime(head, sizeof head, "%Y-%m-%d %H:%M:%S", &tm);
  long a = tm.tm_gmtoff < 0 ? -tm.tm_gmtoff : tm.tm_gmtoff;
  char off[16];
  std::snprintf(off, sizeof off, "%c%02ld:%02ld", tm.tm_gmtoff < 0 ? '-' : '+', a / 3600 % 100, a / 60 % 60);
  std::string s = std::string(head) + off;
  if (a % 60 != 0) {
    std::snprintf(off, sizeof off, ":%02ld", a % 60);
    s += off;
  }
  return s;
}

// A sweep over a century and a half in steps that land on every hour of the
// day and every day of the year sooner or later, so every transition of the
// zone is passed, and the cache sees many distinct seconds.
TEST_F(ZoneTest, AgreesWithTheCLibraryOverTheYears) {
  const int64_t kStep = 3 * 86400 + 3 * 3600 + 7 * 60 + 11;
  for (const char* tz : {"Europe/Berlin", "America/St_Johns", "Europe/Amsterdam", "Africa/Monrovia", "UTC"}) {
    SetZone(tz);
    int mismatches = 0;
    for (int64_t s = -2524521600; s < 2524608000 && mismatches < 5; s += kStep) {  // 1890 to 2050
      const Time t = Time::FromUnixNanos(s * 1000000000);
      const std::string text = t.DbText();
      if (text != LibcDbText(s)) {
        ADD_FAILURE() << tz << " at " << s << ": " << text << " != " << LibcDbText(s);
        ++mismatches;
      }
      auto back = Time::ParseDbText(text);
      if (!back || back->UnixNanos() != t.UnixNanos()) {
        ADD_FAILURE() << tz << ": " << text << " does not read back";
        ++mismatches;
      }
    }
  }
}

// A TZ change (with tzset) is seen by the next text, cached offsets or not.
TEST_F(ZoneTest, ZoneChangeIsSeen) {
  const Time t = Time::FromUnixNanos(1765799990000000000);
  SetZone("Asia/Shanghai");
  EXPECT_EQ(t.DbText(), "2025-12-15 19:59:50+08:00");
  SetZone("America/New_York");
  EXPECT_EQ(t.DbText(), "2025-12-15 06:59:50-05:00");
}

TEST_F(ZoneTest, EdgesOfTheRange) {
  SetZone("UTC");
  struct Case {
    int64_t nanos;
    const char* db;
  } cases[] = {
      {INT64_MIN, "1677-09-21 00:12:43.145224192+00:00"},
      {INT64_MAX, "2262-04-11 23:47:16.854775807+00:00"},
      {-1, "1969-12-31 23:59:59.999999999+00:00"},
      {0, "1970-01-01 00:00:00+00:00"},
  };
  for (const auto& c : cases) {
    Time t = Time::FromUnixNanos(c.nanos);
    EXPECT_EQ(t.DbText(), c.db);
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
  for (const char* s : {"", "2026-12-01", "2026-12-01 00:30:00+0800", "yesterday", "2026-12-01 00:30:00 junk",
                        "2026-12-01 00:30:00+08:00:", "2026-12-01 00:30:00+08:60", "2026-12-01 00:30:00+08:00:5"}) {
    EXPECT_FALSE(Time::ParseDbText(s).has_value()) << s;
  }
}

// Fields out of their range, and instants outside the int64 range of
// nanoseconds, are refused rather than wrapped.
TEST(TimeParse, RejectsOutOfRange) {
  for (const char* s : {"2026-13-01 00:00:00Z", "2026-00-01 00:00:00Z", "2026-02-29 00:00:00Z",
                        "2026-04-31 00:00:00Z", "2026-01-00 00:00:00Z", "2026-01-01 24:00:00Z",
                        "2026-01-01 00:60:00Z", "2026-01-01 00:00:60Z", "1677-09-21 00:12:43.145224191Z",
                        "2262-04-11 23:47:16.854775808Z", "1500-01-01 00:00:00Z", "9999-12-31 23:59:59Z",
                        "0001-01-01 00:00:00.5Z", "0000-01-01 00:00:00Z"}) {
    EXPECT_FALSE(Time::ParseDbText(s).has_value()) << s;
  }
  EXPECT_TRUE(Time::ParseDbText("2024-02-29 00:00:00Z").has_value());
  EXPECT_TRUE(Time::ParseDbText("2000-02-29 00:00:00Z").has_value());
}

}  // namespace
}  // namespace models
