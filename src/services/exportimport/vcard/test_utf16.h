#ifndef ADDRIX_SERVICES_EXPORTIMPORT_VCARD_TEST_UTF16_H_
#define ADDRIX_SERVICES_EXPORTIMPORT_VCARD_TEST_UTF16_H_

// For tests: a text saved as UTF-16, as Windows tools save vCard files.

#include <string>
#include <string_view>

namespace vcard {

// `text` as UTF-16 of either byte order, with its byte order mark.
inline std::string Utf16(std::u16string_view text, bool big_endian) {
  std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (const char16_t unit : text) {
    const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
    out += big_endian ? high : low;
    out += big_endian ? low : high;
  }
  return out;
}
inline std::string Utf16Le(std::u16string_view text) { return Utf16(text, false); }
inline std::string Utf16Be(std::u16string_view text) { return Utf16(text, true); }

}  // namespace vcard

#endif  // ADDRIX_SERVICES_EXPORTIMPORT_VCARD_TEST_UTF16_H_
