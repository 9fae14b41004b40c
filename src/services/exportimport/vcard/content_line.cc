#include "services/exportimport/vcard/content_line.h"

#include "services/exportimport/vcard/text.h"

namespace vcard {

namespace {

// Skips the values of one parameter from `pos` (just after "="): a
// double-quoted run may hold ";" and ":". Returns the position of the ";" or
// ":" that ends them, or the end of the line.
size_t SkipParamValues(std::string_view line, size_t pos) {
  bool quoted = false;
  for (; pos < line.size(); ++pos) {
    const char c = line[pos];
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && (c == ';' || c == ':')) {
      return pos;
    }
  }
  return pos;
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsTokenChar(char c) { return IsLetter(c) || (c >= '0' && c <= '9') || c == '-'; }

// The end of the run of token bytes of `line` from `pos` on.
size_t TokenEnd(std::string_view line, size_t pos) {
  while (pos < line.size() && IsTokenChar(line[pos])) ++pos;
  return pos;
}

}  // namespace

bool BeginsProperty(std::string_view line) {
  size_t name = 0;
  size_t pos = TokenEnd(line, 0);
  if (pos > 0 && pos < line.size() && line[pos] == '.') {
    name = pos + 1;
    pos = TokenEnd(line, name);
  }
  if (pos == name || !IsLetter(line[name])) return false;
  while (pos < line.size() && line[pos] == ';') {
    const size_t param = pos + 1;
    pos = TokenEnd(line, param);
    if (pos == param) return false;
    if (pos < line.size() && line[pos] == '=') pos = SkipParamValues(line, pos + 1);
  }
  return pos < line.size() && line[pos] == ':';
}

bool ScanContentLine(std::string_view line, ContentLine* out) {
  const size_t name_end = FindAny<';', ':'>(line);
  if (name_end == std::string_view::npos) return false;
  std::string_view name = line.substr(0, name_end);
  if (size_t dot = FindAny<'.'>(name); dot != std::string_view::npos) name.remove_prefix(dot + 1);
  *out = ContentLine{name, {}, false, line[name_end] == ';'};

  size_t pos = name_end;
  while (pos < line.size() && line[pos] == ';') {
    const size_t end = FindAny<';', ':', '='>(line, pos + 1);
    if (end == std::string_view::npos) return true;  // parameters run to the end: no value
    pos = line[end] == '=' ? SkipParamValues(line, end + 1) : end;
  }
  if (pos < line.size() && line[pos] == ':') {
    out->value = line.substr(pos + 1);
    out->has_value = true;
  }
  return true;
}

}  // namespace vcard
