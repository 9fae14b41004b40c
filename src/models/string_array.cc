/*
 * Turns string lists into quoted array literals and reads such literals back. Encoding computes
 * the exact length first, then quotes every element, so commas, braces and empty strings inside
 * elements survive the trip. Decoding goes through a reader that keeps its offset, finished flag
 * and status between calls; the first error finishes it for good. The list decoder pulls elements
 * until the reader returns false, and only the status then tells a normal end from a bad text.
 */
#include "models/string_array.h"

namespace models {

namespace {

// Bytes of a multibyte UTF-8 character are all 0x80 or above, so testing single bytes never splits
// one.
bool NeedsEscape(char c) { return c == '"' || c == '\\'; }

}  // namespace

bool EncodeArrayLiteral(const StringArray& a, std::string* out) {
  if (a.null) return false;
  // Measured first, so the text is written without growing.
  size_t size = 2 + (a.items.empty() ? 0 : a.items.size() * 3 - 1);
  // For items a and b: 2 braces, 2 * 3 - 1 = 5 quotes and commas, and 2 letters make 9, the length
  // of {"a","b"}.
  for (const std::string& item : a.items) {
    size += item.size();
    for (char c : item) size += NeedsEscape(c);
  }
  out->clear();
  out->reserve(size);
  out->push_back('{');
  for (size_t i = 0; i < a.items.size(); ++i) {
    if (i > 0) out->push_back(',');
    out->push_back('"');
    // Runs without a quote or backslash are appended whole.
    const std::string& item = a.items[i];
    size_t start = 0;
    for (size_t j = 0; j < item.size(); ++j) {
      if (!NeedsEscape(item[j])) continue;
      out->append(item, start, j - start);
      out->push_back('\\');
      // The next run starts at the escaped character itself, so a later append copies it: a"b is
      // written as a, a backslash, then "b.
      start = j;
    }
    out->append(item, start, item.size() - start);
    out->push_back('"');
  }
  out->push_back('}');
  return true;
}

std::optional<std::string> EncodeArrayLiteral(const StringArray& a) {
  std::string out;
  if (!EncodeArrayLiteral(a, &out)) return std::nullopt;
  return out;
}

bool ArrayLiteralReader::Fail(const char* why) {
  status_ = util::Status::InvalidArgument(std::string("pq: unable to parse array; ") + why);
  done_ = true;
  return false;
}

bool ArrayLiteralReader::Next(std::string_view* elem) {
  if (done_) return false;
  const std::string_view s = s_;
  size_t i = i_;
  if (i == 0) {
    if (s.empty() || s[0] != '{') return Fail("expected '{' at offset 0");
    i = 1;
    if (i < s.size() && s[i] == '}') {
      if (i + 1 != s.size()) return Fail("unexpected text after '}'");
      done_ = true;
      return false;
    }
  }
  if (i >= s.size()) return Fail("unexpected end of input");
  if (s[i] == '"') {
    ++i;
    // Up to the first quote or backslash (a plain loop: find_first_of would
    // call memchr for every byte). Without a backslash the element is the
    // text itself.
    size_t end = i;
    while (end < s.size() && s[end] != '"' && s[end] != '\\') ++end;
    if (end < s.size() && s[end] == '"') {
      *elem = s.substr(i, end - i);
      i = end + 1;
    } else {
      unescaped_.clear();
      bool closed = false;
      while (true) {
        unescaped_.append(s.data() + i, end - i);
        i = end;
        if (i >= s.size()) break;
        // The scan stopped on a quote or a backslash, and either is consumed here. The character
        // after a backslash is taken as it is, even a quote, so x\"y yields x"y.
        if (s[i++] == '"') {
          closed = true;
          break;
        }
        if (i >= s.size()) break;  // a backslash at the very end
        unescaped_ += s[i++];
        end = i;
        while (end < s.size() && s[end] != '"' && s[end] != '\\') ++end;
      }
      if (!closed) return Fail("unterminated quoted element");
      *elem = unescaped_;
    }
  } else {
    const size_t start = i;
    while (i < s.size() && s[i] != ',' && s[i] != '}') {
      if (s[i] == '{' || s[i] == '"') return Fail("unexpected character in element");
      ++i;
    }
    *elem = s.substr(start, i - start);
    if (elem->empty()) return Fail("unexpected empty element");
    if (*elem == "NULL" || *elem == "null" || *elem == "Null") return Fail("NULL elements are not supported");
  }
  if (i >= s.size()) return Fail("unexpected end of input");
  if (s[i] == '}') {
    if (i + 1 != s.size()) return Fail("unexpected text after '}'");
    // The last element is still delivered with true; the next call returns false with the status
    // left OK.
    done_ = true;
  } else if (s[i] != ',') {
    return Fail("expected ',' or '}'");
  }
  i_ = i + 1;
  return true;
}

util::Status DecodeArrayLiteral(std::string_view text, StringArray* out) {
  out->null = false;
  ArrayLiteralReader reader(text);
  std::string_view elem;
  size_t n = 0;
  while (reader.Next(&elem)) {
    if (n < out->items.size()) out->items[n].assign(elem);
    else out->items.emplace_back(elem);
    ++n;
  }
  // Drops items left from a longer list: 4 old ones and 1 element read leave 1.
  out->items.resize(n);
  return reader.status();
}

util::StatusOr<StringArray> DecodeArrayLiteral(std::string_view text) {
  StringArray out;
  util::Status s = DecodeArrayLiteral(text, &out);
  if (!s.ok()) return s;
  return out;
}

}  // namespace models
