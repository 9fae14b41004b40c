#ifndef ADDRIX_SERVICES_EXPORTIMPORT_VCARD_TEXT_H_
#define ADDRIX_SERVICES_EXPORTIMPORT_VCARD_TEXT_H_

#include <string>
#include <string_view>

namespace vcard {

// The position of the first byte of `s` from `pos` on that is one of `Cs`,
// or npos. A plain loop: string_view::find_first_of calls memchr per byte.
template <char... Cs>
size_t FindAny(std::string_view s, size_t pos = 0) {
  for (; pos < s.size(); ++pos) {
    const char c = s[pos];
    if (((c == Cs) || ...)) return pos;
  }
  return std::string_view::npos;
}

// ASCII letter case; other bytes (UTF-8 included) compare as they are.
// Inline: the reader asks it several times per line.
inline bool EqualsIgnoreCaseAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const char x = a[i], y = b[i];
    if (x != y && ((x | 0x20) != (y | 0x20) || (x | 0x20) < 'a' || (x | 0x20) > 'z')) return false;
  }
  return true;
}
std::string ToUpperAscii(std::string_view s);

// Appends `value` escaped for a vCard 3.0 property line: backslash and comma
// get a backslash before them, and each line break (CR LF, CR or LF) becomes
// backslash-n, so a value never breaks the line it is written on. Semicolons
// and colons pass.
void AppendEscaped(std::string_view value, std::string& out);

// Appends `value` with backslash-backslash, backslash-comma,
// backslash-semicolon and backslash-n or -N (a line feed) decoded; any other
// backslash is kept as it is. AppendEscaped never writes backslash-semicolon
// or -N, so what it writes reads back the same.
void AppendUnescaped(std::string_view value, std::string& out);

}  // namespace vcard

#endif  // ADDRIX_SERVICES_EXPORTIMPORT_VCARD_TEXT_H_
