#include "util/excerpt.h"

#include <fmt/format.h>

namespace util {

std::string Excerpt(std::string_view text) {
  size_t keep = text.size();
  if (keep > kExcerptBytes) {
    keep = kExcerptBytes;
    // Back to the first byte of the character at the limit (UTF-8
    // continuation bytes are 10xxxxxx; a character has at most three).
    for (int i = 0; i < 3 && keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80; ++i) --keep;
  }
  // fmt's debug form is the escaped text in double quotes.
  std::string out = fmt::format("{:?}", text.substr(0, keep));
  out.pop_back();
  out.erase(0, 1);
  if (keep < text.size()) out += "...[cut, " + std::to_string(text.size()) + " bytes]";
  return out;
}

}  // namespace util
