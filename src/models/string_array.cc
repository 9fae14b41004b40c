#include "models/string_array.h"

namespace models {

std::optional<std::string> EncodeArrayLiteral(const StringArray& a) {
  if (a.null) return std::nullopt;
  std::string out = "{";
  for (size_t i = 0; i < a.items.size(); ++i) {
    if (i > 0) out += ',';
    out += '"';
    for (char c : a.items[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  out += '}';
  return out;
}

util::StatusOr<StringArray> DecodeArrayLiteral(std::string_view s) {
  StringArray out;
  auto fail = [](const std::string& why) {
    return util::Status::InvalidArgument("pq: unable to parse array; " + why);
  };
  if (s.empty() || s[0] != '{') return fail("expected '{' at offset 0");
  size_t i = 1;
  if (i < s.size() && s[i] == '}') {
    if (i + 1 != s.size()) return fail("unexpected text after '}'");
    return out;
  }
  while (true) {
    if (i >= s.size()) return fail("unexpected end of input");
    std::string elem;
    if (s[i] == '"') {
      ++i;
      bool closed = false;
      while (i < s.size()) {
        // Copy the run up to the next quote or backslash at once (a plain
        // loop: find_first_of would call memchr for every byte).
        size_t end = i;
        while (end < s.size() && s[end] != '"' && s[end] != '\\') ++end;
        elem.append(s.data() + i, end - i);
        i = end;
        if (i >= s.size()) break;
        if (s[i++] == '"') {
          closed = true;
          break;
        }
        if (i >= s.size()) break;  // a backslash at the very end
        elem += s[i++];
      }
      if (!closed) return fail("unterminated quoted element");
    } else {
      size_t start = i;
      while (i < s.size() && s[i] != ',' && s[i] != '}') {
        if (s[i] == '{' || s[i] == '"') return fail("unexpected character in element");
        ++i;
      }
      elem.assign(s.substr(start, i - start));
      if (elem.empty()) return fail("unexpected empty element");
      if (elem == "NULL" || elem == "null" || elem == "Null") {
        return fail("NULL elements are not supported");
      }
    }
    out.items.push_back(std::move(elem));
    if (i >= s.size()) return fail("unexpected end of input");
    if (s[i] == ',') {
      ++i;
      continue;
    }
    if (s[i] == '}') {
      if (i + 1 != s.size()) return fail("unexpected text after '}'");
      return out;
    }
    return fail("expected ',' or '}'");
  }
}

}  // namespace models
