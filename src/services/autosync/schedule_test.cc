#include "services/autosync/schedule.h"

#include <chrono>
#include <cstdint>
#include <optional>

#include <gtest/gtest.h>

namespace autosync {
namespace {

constexpr int64_t kSecond = 1'000'000'000;
constexpr int64_t kMinute = 60 * kSecond;
constexpr int64_t kHour = 60 * kMinute;
constexpr int64_t kDay = 24 * kHour;
constexpr std::chrono::nanoseconds kPass = std::chrono::hours(1);

TEST(BackupDue, DecidesAtThePassNearestTheDueTime) {
  struct Case {
    const char* name;
    std::optional<int64_t> latest;  // the newest backup not after now, from the pass `at`
    int64_t now;                    // from the same pass
    int64_t interval;
    std::chrono::nanoseconds pass;
    bool want;
  };
  const std::chrono::nanoseconds no_pass(0);
  const Case cases[] = {
      {"no backup yet", std::nullopt, 0, kDay, kPass, true},
      {"an hour after the backup", 0, kHour, kDay, kPass, false},
      {"the pass before the due time", 0, kDay - kHour, kDay, kPass, false},
      {"half a pass before the due time", 0, kDay - kHour / 2, kDay, kPass, false},
      {"a nanosecond later", 0, kDay - kHour / 2 + 1, kDay, kPass, true},
      {"at the due time", 0, kDay, kDay, kPass, true},
      {"just after the due time", 0, kDay + 1, kDay, kPass, true},
      {"long after the due time", 0, 30 * kDay, kDay, kPass, true},
      // The backup ended 0.6 s after its pass began: the pass one interval
      // later takes the next, not the pass after it.
      {"a slow sync, one interval of passes later", 6 * kSecond / 10, kDay, kDay, kPass, true},
      {"a slow sync, the pass before", 6 * kSecond / 10, kDay - kHour, kDay, kPass, false},
      {"a sync of 25 minutes", 25 * kMinute, kDay, kDay, kPass, true},
      {"passes a few seconds late", 6 * kSecond / 10, kDay + 5 * kSecond, kDay, kPass, true},
      {"a longer interval, its pass", 6 * kSecond / 10, 15 * kDay, 15 * kDay, kPass, true},
      {"a longer interval, the pass before", 6 * kSecond / 10, 15 * kDay - kHour, 15 * kDay, kPass, false},
      // Without a pass interval to share, the whole interval must pass.
      {"no pass interval, at the due time", 0, kDay, kDay, no_pass, false},
      {"no pass interval, just after", 0, kDay + 1, kDay, no_pass, true},
  };
  const models::Time at = models::Time::FromUnixNanos(1'772'323'200 * kSecond);  // 2026-03-01 00:00 UTC
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<models::Time> latest;
    if (c.latest) latest = at.Add(*c.latest);
    EXPECT_EQ(BackupDue(latest, c.interval, at.Add(c.now), c.pass), c.want);
  }
}

}  // namespace
}  // namespace autosync
