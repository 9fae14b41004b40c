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

std::optional<std::string> DecodeQuotedPrintable(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);

  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    if (c == '=') {
      if (i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
        out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
        i += 2;
      } else if (i + 1 == text.size()) {
        // Soft line break at the very end.
      } else if (text[i + 1] == '\n') {
        i += 1;
      } else if (text[i + 1] == '\r' && i + 2 < text.size() && text[i + 2] == '\n') {
        i += 2;
      } else {
        out += c;
      }
      continue;
    }
    if (c == '\t' || c == '\r' || c == '\n' || byte >= 0x80) {
      out += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      return std::nullopt;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace vcard
