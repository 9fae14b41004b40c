#ifndef ADDRIX_MODELS_TIME_H_
#define ADDRIX_MODELS_TIME_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace models {

// A point in time with nanosecond precision. The default value is the zero
// time (year 1, long before any backup), which compares before every real time.
class Time {
 public:
  Time() = default;
  static Time Now();
  static Time FromUnixNanos(int64_t nanos);

  bool IsZero() const { return zero_; }
  int64_t UnixNanos() const { return nanos_; }  // meaningless when zero

  // Adds a signed count of nanoseconds; the sum saturates instead of wrapping.
  Time Add(int64_t nanos) const;

  // "2026-12-15 11:39:50.123456789+08:00" in the server's local zone: the
  // stored form of time columns and time query parameters. An offset with
  // seconds (local mean time, before 1901 in many zones) keeps them:
  // "+00:19:32".
  std::string DbText() const;
  // RFC 3339 with up to nine fractional digits (none when zero) and the
  // offset of the local zone ("Z" for UTC, seconds as above): the JSON form.
  std::string Rfc3339() const;
  // Appends Rfc3339() to `out` (answers write many times; no temporary).
  void AppendRfc3339(std::string* out) const;
  // Reads the stored form back (also accepts "T" between date and time and a
  // trailing "Z"). nullopt when the text is not a time, names a field out of
  // its range (month 13, February 30, hour 24), or lies outside what
  // nanoseconds since the epoch hold in 64 bits (about 1677 to 2262).
  static std::optional<Time> ParseDbText(std::string_view text);

  // The first instant of the local calendar month that holds this time.
  Time StartOfLocalMonth() const;

  friend bool operator==(const Time& a, const Time& b) {
    return a.zero_ == b.zero_ && (a.zero_ || a.nanos_ == b.nanos_);
  }
  friend bool operator<(const Time& a, const Time& b) {
    if (a.zero_ || b.zero_) return a.zero_ && !b.zero_;
    return a.nanos_ < b.nanos_;
  }

 private:
  bool zero_ = true;
  int64_t nanos_ = 0;
};

// A time column that may hold NULL (`DeletedAt`: never set by the service).
struct NullTime {
  Time time;
  bool valid = false;
};

}  // namespace models

#endif  // ADDRIX_MODELS_TIME_H_
