/*
 * Decodes quoted-printable text in one pass from left to right: each stretch up to the next "=" is
 * copied whole, then the bytes after that "=" decide whether it turns into a byte, vanishes with a
 * line end or stays.
 */
#include "services/exportimport/vcard/quoted_printable.h"

namespace vcard {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// Blanks are cut before decoding, so an encoded "=20" at the end still gives a space.
std::string DecodeQuotedPrintable(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);

  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const size_t eq = text.find('=', i);
    if (eq == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, eq - i));
    i = eq + 1;
    const std::string_view rest = text.substr(i);
    if (rest.size() >= 2 && HexValue(rest[0]) >= 0 && HexValue(rest[1]) >= 0) {
      out += static_cast<char>(HexValue(rest[0]) * 16 + HexValue(rest[1]));
      i += 2;
    } else if (rest.empty()) {
      // Soft line break at the very end.
    } else if (rest.starts_with('\n')) {
      i += 1;
    } else if (rest.starts_with("\r\n")) {
      i += 2;
    } else {
      // Only the "=" is written; the text after it is read as usual in the next round, so "=4x"
      // stays "=4x".
      out += '=';
    }
  }
  return out;
}

}  // namespace vcard
