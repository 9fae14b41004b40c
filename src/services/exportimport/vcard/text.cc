/*
 * Converts text between its plain form and the escaped form of a property line. Both directions go
 * through the value once, append unbroken runs whole and rewrite just the bytes between them.
 */
#include "services/exportimport/vcard/text.h"

namespace vcard {

namespace {

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::string ToUpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = UpperAscii(c);
  return out;
}

void AppendEscaped(std::string_view value, std::string& out) {
  size_t i = 0;
  while (true) {
    const size_t special = FindAny<'\\', ',', '\r', '\n'>(value, i);
    if (special == std::string_view::npos) {
      out.append(value.substr(i));
      return;
    }
    out.append(value.substr(i, special - i));
    // Already past the special byte, so the CR case can look ahead for its LF: CR LF gives one
    // break, LF CR gives two.
    i = special + 1;
    switch (value[special]) {
      case '\\': out += "\\\\"; break;
      case ',': out += "\\,"; break;
      case '\r':
        if (i < value.size() && value[i] == '\n') ++i;  // CR LF is one break
        out += "\\n";
        break;
      default: out += "\\n"; break;
    }
  }
}

void AppendUnescaped(std::string_view value, std::string& out) {
  size_t i = 0;
  while (true) {
    const size_t slash = value.find('\\', i);  // memchr: most values hold no backslash
    // A backslash at the very end has nothing to decode and is copied with the rest; this also
    // keeps value[slash + 1] in range.
    if (slash == std::string_view::npos || slash + 1 == value.size()) {
      out.append(value.substr(i));
      return;
    }
    out.append(value.substr(i, slash - i));
    const char next = value[slash + 1];
    if (next == '\\' || next == ',' || next == ';') {
      out += next;
      i = slash + 2;
    } else if (next == 'n' || next == 'N') {
      out += '\n';
      i = slash + 2;
    } else {
      out += '\\';
      i = slash + 1;
    }
  }
}

}  // namespace vcard
