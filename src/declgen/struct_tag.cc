/*
 * Finds one key's value in a struct tag and turns its quoted literal into plain bytes. LookupTag
 * walks the pairs from left to right, shrinking its view of the tag, and looks at backslashes only
 * to find where each value ends. The pair whose key matches goes to UnquoteGoString, which decodes
 * the escapes, using ReadHex and AppendUtf8 for the numeric ones. Failures come back as nullopt,
 * and no state is kept between calls.
 */
#include "declgen/struct_tag.h"

#include <cstdint>

namespace declgen {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads `digits` hex digits at s[i...]; nullopt when any is missing or bad.
std::optional<uint32_t> ReadHex(std::string_view s, size_t i, int digits) {
  if (i + digits > s.size()) return std::nullopt;
  uint32_t v = 0;
  for (int k = 0; k < digits; ++k) {
    int d = HexDigit(s[i + k]);
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<uint32_t>(d);
  }
  return v;
}

// Expects a code point the caller has range-checked, since nothing here rejects surrogates or
// values above 0x10FFFF. U+4E2D takes the three-byte branch and becomes E4 B8 AD.
void AppendUtf8(uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool IsKeyChar(char c) {
  // Where char is signed, bytes from 0x80 up would compare as negative without this cast, and
  // UTF-8 keys would be refused.
  auto u = static_cast<unsigned char>(c);
  return u > ' ' && c != ':' && c != '"' && u != 0x7f;
}

}  // namespace

std::optional<std::string> UnquoteGoString(std::string_view quoted) {
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return std::nullopt;
  std::string_view s = quoted.substr(1, quoted.size() - 2);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == '"' || c == '\n') return std::nullopt;
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    if (++i >= s.size()) return std::nullopt;
    char e = s[i++];
    switch (e) {
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      case 'x': {
        auto v = ReadHex(s, i, 2);
        if (!v) return std::nullopt;
        out += static_cast<char>(*v);
        i += 2;
        break;
      }
      case 'u':
      case 'U': {
        int digits = e == 'u' ? 4 : 8;
        auto v = ReadHex(s, i, digits);
        // Surrogate halves and values past Unicode's range are no characters.
        if (!v || *v > 0x10FFFF || (*v >= 0xD800 && *v <= 0xDFFF)) return std::nullopt;
        AppendUtf8(*v, out);
        i += digits;
        break;
      }
      case '0': case '1': case '2': case '3':
      case '4': case '5': case '6': case '7': {
        // Exactly three octal digits, at most \377.
        if (i + 2 > s.size()) return std::nullopt;
        uint32_t v = static_cast<uint32_t>(e - '0');
        for (int k = 0; k < 2; ++k) {
          char o = s[i + k];
          if (o < '0' || o > '7') return std::nullopt;
          v = v * 8 + static_cast<uint32_t>(o - '0');
        }
        // Three octal digits can reach 511: \101 gives 65, while \400 gives 256 and is refused.
        if (v > 0xFF) return std::nullopt;
        out += static_cast<char>(v);
        i += 2;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}

std::optional<std::string> LookupTag(std::string_view tag, std::string_view key) {
  while (!tag.empty()) {
    size_t i = 0;
    while (i < tag.size() && tag[i] == ' ') ++i;
    tag.remove_prefix(i);
    if (tag.empty()) break;

    // The key runs up to a colon that must be followed by the opening quote.
    i = 0;
    while (i < tag.size() && IsKeyChar(tag[i])) ++i;
    // The length test must precede the indexing, or a tag ending in "json:" would be read past its
    // end.
    if (i == 0 || i + 1 >= tag.size() || tag[i] != ':' || tag[i + 1] != '"') break;
    std::string_view name = tag.substr(0, i);
    tag.remove_prefix(i + 1);

    // The value runs to the next unescaped quote.
    i = 1;
    while (i < tag.size() && tag[i] != '"') {
      // Stepping over the escaped character keeps \" from ending the value. A trailing backslash
      // can leave i at size + 1, hence the >= test after the loop.
      if (tag[i] == '\\') ++i;
      ++i;
    }
    if (i >= tag.size()) break;
    std::string_view quoted = tag.substr(0, i + 1);
    tag.remove_prefix(i + 1);

    // The first match decides: a later duplicate is ignored even when this value fails to decode.
    if (name == key) return UnquoteGoString(quoted);
  }
  return std::nullopt;
}

}  // namespace declgen
