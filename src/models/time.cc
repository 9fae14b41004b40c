#include "models/time.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <limits>

namespace models {
namespace {

constexpr int64_t kNanosPerSecond = 1000000000;

// Splits nanoseconds since the epoch into whole seconds and the fraction,
// rounding the seconds toward minus infinity.
void Split(int64_t nanos, time_t* secs, int64_t* frac) {
  int64_t s = nanos / kNanosPerSecond;
  int64_t f = nanos % kNanosPerSecond;
  if (f < 0) {
    f += kNanosPerSecond;
    s -= 1;
  }
  *secs = static_cast<time_t>(s);
  *frac = f;
}

// ".123456789" with trailing zeros dropped; "" when the fraction is zero.
std::string Fraction(int64_t frac) {
  if (frac == 0) return "";
  char buf[16];
  std::snprintf(buf, sizeof buf, ".%09" PRId64, frac);
  std::string s(buf);
  while (s.back() == '0') s.pop_back();
  return s;
}

std::string Offset(long gmtoff, bool z_for_utc) {
  if (gmtoff == 0 && z_for_utc) return "Z";
  char sign = gmtoff < 0 ? '-' : '+';
  long a = gmtoff < 0 ? -gmtoff : gmtoff;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, a / 3600, (a / 60) % 60);
  return buf;
}

std::string Format(const Time& t, char sep, bool z_for_utc) {
  struct tm tm {};
  int64_t frac = 0;
  if (t.IsZero()) {
    // Go's zero time: January 1 of year 1, UTC.
    return std::string("0001-01-01") + sep + "00:00:00" + (z_for_utc ? "Z" : "+00:00");
  }
  time_t secs;
  Split(t.UnixNanos(), &secs, &frac);
  localtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d%c%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, sep, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf + Fraction(frac) + Offset(tm.tm_gmtoff, z_for_utc);
}

bool Digits(std::string_view s, size_t pos, size_t n, int* out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}

}  // namespace

Time Time::Now() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  return FromUnixNanos(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
}

Time Time::FromUnixNanos(int64_t nanos) {
  Time t;
  t.zero_ = false;
  t.nanos_ = nanos;
  return t;
}

Time Time::Add(int64_t nanos) const {
  if (zero_) {
    // The zero time lies long before the int64 range; adding an interval of
    // at most ~292 years keeps it before every real time.
    return *this;
  }
  int64_t out;
  if (__builtin_add_overflow(nanos_, nanos, &out)) {
    out = nanos > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return FromUnixNanos(out);
}

std::string Time::DbText() const { return Format(*this, ' ', false); }

std::string Time::Rfc3339() const { return Format(*this, 'T', true); }

std::optional<Time> Time::ParseDbText(std::string_view s) {
  int year, mon, day, hour, min, sec;
  if (!Digits(s, 0, 4, &year) || s.size() < 19 || s[4] != '-' || !Digits(s, 5, 2, &mon) ||
      s[7] != '-' || !Digits(s, 8, 2, &day) || (s[10] != ' ' && s[10] != 'T') ||
      !Digits(s, 11, 2, &hour) || s[13] != ':' || !Digits(s, 14, 2, &min) || s[16] != ':' ||
      !Digits(s, 17, 2, &sec)) {
    return std::nullopt;
  }
  size_t pos = 19;
  int64_t frac = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    int n = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (n < 9) {
        frac = frac * 10 + (s[pos] - '0');
        ++n;
      }
      ++pos;
    }
    for (; n < 9; ++n) frac *= 10;
  }
  long offset = 0;
  if (pos < s.size()) {
    if (s[pos] == 'Z') {
      ++pos;
    } else if (s[pos] == '+' || s[pos] == '-') {
      int oh, om;
      if (!Digits(s, pos + 1, 2, &oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
          !Digits(s, pos + 4, 2, &om)) {
        return std::nullopt;
      }
      offset = (oh * 3600L + om * 60L) * (s[pos] == '-' ? -1 : 1);
      pos += 6;
    }
  }
  if (pos != s.size()) return std::nullopt;
  if (year == 1 && mon == 1 && day == 1 && hour == 0 && min == 0 && sec == 0 && frac == 0) {
    return Time();
  }
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = mon - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = min;
  tm.tm_sec = sec;
  int64_t secs = static_cast<int64_t>(timegm(&tm)) - offset;
  return FromUnixNanos(secs * kNanosPerSecond + frac);
}

Time Time::StartOfLocalMonth() const {
  if (zero_) return *this;
  time_t secs;
  int64_t frac;
  Split(nanos_, &secs, &frac);
  struct tm tm {};
  localtime_r(&secs, &tm);
  tm.tm_mday = 1;
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  tm.tm_isdst = -1;
  return FromUnixNanos(static_cast<int64_t>(mktime(&tm)) * kNanosPerSecond);
}

}  // namespace models
