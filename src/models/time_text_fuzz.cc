// Time texts come from the database file and from clients: whatever parses
// must format, in the local zone, to texts that parse back to the same
// instant, with the wall clock the C library gives for that instant.
// Europe/Amsterdam has it all: an offset with seconds until 1937, a
// twenty-minute one until 1940, then daylight saving.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "models/time.h"

namespace {

void Check(const models::Time& t, const std::string& text) {
  const auto back = models::Time::ParseDbText(text);
  if (!back || !(*back == t)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool zoned = [] {
    setenv("TZ", "Europe/Amsterdam", 1);
    tzset();
    return true;
  }();
  (void)zoned;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto t = models::Time::ParseDbText(text);
  if (!t) return 0;
  const std::string db = t->DbText();
  Check(*t, db);
  Check(*t, t->Rfc3339());
  if (t->IsZero()) return 0;
  int64_t secs = t->UnixNanos() / 1000000000;
  if (t->UnixNanos() % 1000000000 < 0) --secs;
  const time_t c_secs = static_cast<time_t>(secs);
  struct tm tm {};
  localtime_r(&c_secs, &tm);
  char wall[32];
  strftime(wall, sizeof wall, "%Y-%m-%d %H:%M:%S", &tm);
  if (db.compare(0, 19, wall) != 0) std::abort();
  return 0;
}
