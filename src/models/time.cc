#include "models/time.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

namespace models {
namespace {

constexpr int64_t kNanosPerSecond = 1000000000;
constexpr int64_t kSecondsPerDay = 86400;

// Floor division and its remainder (always in [0, d)).
int64_t FloorDiv(int64_t n, int64_t d) { return n / d - (n % d < 0 ? 1 : 0); }
int64_t FloorMod(int64_t n, int64_t d) {
  const int64_t r = n % d;  // not n - FloorDiv(n, d) * d: that overflows at INT64_MIN
  return r < 0 ? r + d : r;
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back. Exact for
// every year an int64 count of nanoseconds can reach (and far beyond).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2 ? 1 : 0;
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;                                  // [0, 399]
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;  // [0, 365]
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;          // [0, 146096]
  return era * 146097 + doe - 719468;
}

struct Civil {
  int64_t year;
  int month, day, hour, min, sec;
};

Civil CivilFromSeconds(int64_t secs) {
  const int64_t days = FloorDiv(secs, kSecondsPerDay);
  const int64_t tod = secs - days * kSecondsPerDay;
  const int64_t z = days + 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  Civil c;
  c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  c.year = yoe + era * 400 + (c.month <= 2 ? 1 : 0);
  c.hour = static_cast<int>(tod / 3600);
  c.min = static_cast<int>(tod / 60 % 60);
  c.sec = static_cast<int>(tod % 60);
  return c;
}

bool IsLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

int DaysInMonth(int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// The local zone's UTC offset, in seconds, at `secs` since the epoch. The C
// library is asked once per distinct second (and again after TZ changes);
// rows of one backup share their times, so reading them asks it once. The
// cache is per thread, so no lock is taken.
long LocalOffset(int64_t secs) {
  struct Entry {
    int64_t secs;
    long offset;
    bool valid;
  };
  constexpr size_t kEntries = 16;
  thread_local Entry cache[kEntries];
  thread_local std::string cached_tz;
  thread_local bool cached_tz_set = false;

  // A changed TZ (followed by tzset, as the C library requires) makes every
  // cached offset stale.
  const char* tz = std::getenv("TZ");
  if ((tz != nullptr) != cached_tz_set || (tz != nullptr && cached_tz != tz)) {
    for (Entry& e : cache) e.valid = false;
    cached_tz_set = tz != nullptr;
    cached_tz = tz != nullptr ? tz : "";
  }
  Entry& e = cache[static_cast<uint64_t>(secs) % kEntries];
  if (e.valid && e.secs == secs) return e.offset;
  const time_t t = static_cast<time_t>(secs);
  struct tm tm {};
  localtime_r(&t, &tm);
  e = Entry{secs, tm.tm_gmtoff, true};
  return e.offset;
}

char* PutDigits(char* p, int64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) {
    p[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return p + n;
}

// "+hh:mm", or "+hh:mm:ss" when the offset has seconds (local mean time
// before zones were standardised), or "Z" for UTC when asked.
char* PutOffset(char* p, long offset, bool z_for_utc) {
  if (offset == 0 && z_for_utc) {
    *p++ = 'Z';
    return p;
  }
  *p++ = offset < 0 ? '-' : '+';
  const long a = offset < 0 ? -offset : offset;
  p = PutDigits(p, a / 3600, 2);
  *p++ = ':';
  p = PutDigits(p, a / 60 % 60, 2);
  if (a % 60 != 0) {
    *p++ = ':';
    p = PutDigits(p, a % 60, 2);
  }
  return p;
}

// Writes the text form into `buf` (at least kMaxText bytes); returns its end.
constexpr size_t kMaxText = 48;
char* Format(const Time& t, char sep, bool z_for_utc, char* buf) {
  char* p = buf;
  if (t.IsZero()) {
    // Go's zero time: January 1 of year 1, UTC.
    static constexpr std::string_view kDate = "0001-01-01", kClock = "00:00:00";
    p = std::copy(kDate.begin(), kDate.end(), p);
    *p++ = sep;
    p = std::copy(kClock.begin(), kClock.end(), p);
    return PutOffset(p, 0, z_for_utc);
  }
  const int64_t secs = FloorDiv(t.UnixNanos(), kNanosPerSecond);
  int64_t frac = FloorMod(t.UnixNanos(), kNanosPerSecond);
  const long offset = LocalOffset(secs);
  // An int64 of nanoseconds spans the years 1677 to 2262: always four digits.
  const Civil c = CivilFromSeconds(secs + offset);
  p = PutDigits(p, c.year, 4);
  *p++ = '-';
  p = PutDigits(p, c.month, 2);
  *p++ = '-';
  p = PutDigits(p, c.day, 2);
  *p++ = sep;
  p = PutDigits(p, c.hour, 2);
  *p++ = ':';
  p = PutDigits(p, c.min, 2);
  *p++ = ':';
  p = PutDigits(p, c.sec, 2);
  if (frac != 0) {
    int digits = 9;
    while (frac % 10 == 0) {
      frac /= 10;
      --digits;
    }
    *p++ = '.';
    p = PutDigits(p, frac, digits);
  }
  return PutOffset(p, offset, z_for_utc);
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

// Reads "+hh:mm" or "+hh:mm:ss" at `*pos` into seconds east of UTC.
bool ReadOffset(std::string_view s, size_t* pos, long* out) {
  const size_t at = *pos;
  int oh, om, os = 0;
  if (!Digits(s, at + 1, 2, &oh) || at + 3 >= s.size() || s[at + 3] != ':' || !Digits(s, at + 4, 2, &om) ||
      om > 59) {
    return false;
  }
  *pos = at + 6;
  if (*pos < s.size() && s[*pos] == ':') {
    if (!Digits(s, *pos + 1, 2, &os) || os > 59) return false;
    *pos += 3;
  }
  *out = (oh * 3600L + om * 60L + os) * (s[at] == '-' ? -1 : 1);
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

std::string Time::DbText() const {
  char buf[kMaxText];
  return std::string(buf, Format(*this, ' ', false, buf));
}

std::string Time::Rfc3339() const {
  char buf[kMaxText];
  return std::string(buf, Format(*this, 'T', true, buf));
}

void Time::AppendRfc3339(std::string* out) const {
  char buf[kMaxText];
  out->append(buf, Format(*this, 'T', true, buf));
}

std::optional<Time> Time::ParseDbText(std::string_view s) {
  int year, mon, day, hour, min, sec;
  if (!Digits(s, 0, 4, &year) || s.size() < 19 || s[4] != '-' || !Digits(s, 5, 2, &mon) ||
      s[7] != '-' || !Digits(s, 8, 2, &day) || (s[10] != ' ' && s[10] != 'T') ||
      !Digits(s, 11, 2, &hour) || s[13] != ':' || !Digits(s, 14, 2, &min) || s[16] != ':' ||
      !Digits(s, 17, 2, &sec)) {
    return std::nullopt;
  }
  if (mon < 1 || mon > 12 || day < 1 || day > DaysInMonth(year, mon) || hour > 23 || min > 59 || sec > 59) {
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
    } else if ((s[pos] == '+' || s[pos] == '-') && !ReadOffset(s, &pos, &offset)) {
      return std::nullopt;
    }
  }
  if (pos != s.size()) return std::nullopt;
  if (year == 1 && mon == 1 && day == 1 && hour == 0 && min == 0 && sec == 0 && frac == 0) {
    return Time();
  }
  int64_t secs = DaysFromCivil(year, mon, day) * kSecondsPerDay + hour * 3600 + min * 60 + sec - offset;
  // Times outside the int64 range of nanoseconds (about 1677 to 2262) are
  // refused. A negative second with a fraction is taken as the next second
  // minus the rest, so the earliest instant still fits.
  if (secs < 0 && frac > 0) {
    secs += 1;
    frac -= kNanosPerSecond;
  }
  int64_t nanos;
  if (__builtin_mul_overflow(secs, kNanosPerSecond, &nanos) || __builtin_add_overflow(nanos, frac, &nanos)) {
    return std::nullopt;
  }
  return FromUnixNanos(nanos);
}

Time Time::StartOfLocalMonth() const {
  if (zero_) return *this;
  const time_t secs = static_cast<time_t>(FloorDiv(nanos_, kNanosPerSecond));
  struct tm tm {};
  localtime_r(&secs, &tm);
  tm.tm_mday = 1;
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  tm.tm_isdst = -1;
  return FromUnixNanos(static_cast<int64_t>(mktime(&tm)) * kNanosPerSecond);
}

}  // namespace models
