#include "services/exportimport/vcard/reader.h"

#include <optional>
#include <utility>

#include "services/exportimport/vcard/quoted_printable.h"

namespace vcard {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Removes every CR and LF at the end of `line`.
std::string_view StripLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

// Splits `text` into physical lines, each with its own line end. A last line
// without a line feed is a line too (an export ending in "END:VCARD" with no
// newline must still close its card).
class PhysicalLines {
 public:
  explicit PhysicalLines(std::string_view text) : text_(text) {}

  bool done() const { return pos_ >= text_.size(); }
  // True when the next line starts with a blank or tab, i.e. is a fold.
  bool NextIsFolded() const { return !done() && IsBlank(text_[pos_]); }

  std::string_view Next() {
    size_t lf = text_.find('\n', pos_);
    size_t end = lf == std::string_view::npos ? text_.size() : lf + 1;
    std::string_view line = text_.substr(pos_, end - pos_);
    pos_ = end;
    return line;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// --- Pass 1: TEL rewrite --------------------------------------------------

// Writes "TEL: <value>\n" for each "TEL;"-separated piece of `line` that has
// exactly one ":"; `value` keeps the line's own end, so a blank line follows.
void RewriteTelLine(std::string_view line, std::string& out) {
  constexpr std::string_view kSep = "TEL;";
  size_t start = 0;
  while (true) {
    size_t next = line.find(kSep, start);
    std::string_view piece = line.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start);
    size_t colon = piece.find(':');
    if (colon != std::string_view::npos && piece.find(':', colon + 1) == std::string_view::npos) {
      out += "TEL: ";
      out += piece.substr(colon + 1);
      out += '\n';
    }
    if (next == std::string_view::npos) break;
    start = next + kSep.size();
  }
}

std::string RewriteTelLines(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  PhysicalLines lines(text);
  std::string joined;
  while (!lines.done()) {
    std::string_view line = lines.Next();
    if (!line.starts_with("TEL;")) {
      out += line;
      continue;
    }
    if (lines.NextIsFolded()) {
      // Unfold before rewriting: the rewrite puts a blank line after the TEL
      // line, which would otherwise catch the fold and cut the number.
      std::string_view body = StripLineEnd(line);
      std::string_view end = line.substr(body.size());
      joined.assign(body);
      while (lines.NextIsFolded()) {
        std::string_view fold = lines.Next();
        body = StripLineEnd(fold);
        end = fold.substr(body.size());
        joined.append(body.substr(1));
      }
      joined.append(end);
      line = joined;
    }
    RewriteTelLine(line, out);
  }
  return out;
}

// --- Pass 2: content lines --------------------------------------------------

// True when the parameters of `line` (between the first ";" and the first
// ":") include ENCODING=QUOTED-PRINTABLE or the bare 2.1 form
// QUOTED-PRINTABLE, in any letter case.
bool DeclaresQuotedPrintable(std::string_view line) {
  size_t name_end = line.find_first_of(";:");
  if (name_end == std::string_view::npos || line[name_end] != ';') return false;
  size_t pos = name_end + 1;
  while (pos <= line.size()) {
    size_t end = pos;
    bool quoted = false;
    while (end < line.size() && (quoted || (line[end] != ';' && line[end] != ':'))) {
      if (line[end] == '"') quoted = !quoted;
      ++end;
    }
    std::string_view param = line.substr(pos, end - pos);
    if (EqualsIgnoreCaseAscii(param, "QUOTED-PRINTABLE") ||
        EqualsIgnoreCaseAscii(param, "ENCODING=QUOTED-PRINTABLE")) {
      return true;
    }
    if (end >= line.size() || line[end] == ':') return false;
    pos = end + 1;
  }
  return false;
}

// Yields logical lines: line ends removed, folds joined, and quoted-printable
// soft line breaks ("=" ending a line of a property that declares the
// encoding) joined with the "=" removed.
class LogicalLines {
 public:
  explicit LogicalLines(std::string_view text) : lines_(text) {}

  bool Next(std::string& out) {
    if (lines_.done()) return false;
    out.assign(StripLineEnd(lines_.Next()));
    while (true) {
      while (lines_.NextIsFolded()) out.append(StripLineEnd(lines_.Next()).substr(1));
      if (lines_.done() || out.empty() || out.back() != '=' || !DeclaresQuotedPrintable(out)) break;
      out.pop_back();
      out.append(StripLineEnd(lines_.Next()));
    }
    return true;
  }

 private:
  PhysicalLines lines_;
};

// Backslash-backslash, backslash-n and backslash-comma are decoded; any other
// backslash is kept as it is.
void AppendUnescaped(std::string_view s, std::string& out) {
  out.reserve(out.size() + s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      char n = s[i + 1];
      if (n == '\\' || n == ',') {
        out += n;
        ++i;
        continue;
      }
      if (n == 'n') {
        out += '\n';
        ++i;
        continue;
      }
    }
    out += s[i];
  }
}

std::string Unescape(std::string_view s) {
  std::string out;
  AppendUnescaped(s, out);
  return out;
}

// Reads the values of one parameter starting at `pos` (just after "="):
// comma-separated, each optionally double-quoted. Stops at the ";" or ":"
// that ends them (returned position points at it) or at the end of the line.
size_t ReadParamValues(std::string_view line, size_t pos, std::vector<std::string>& values) {
  std::string value;
  bool quoted = false;
  size_t run = pos;  // start of the pending unquoted run
  auto flush_run = [&](size_t end) {
    AppendUnescaped(line.substr(run, end - run), value);
  };
  for (; pos < line.size(); ++pos) {
    char c = line[pos];
    if (quoted) {
      if (c == '"') {
        flush_run(pos);
        quoted = false;
        run = pos + 1;
      }
      continue;
    }
    if (c == '"') {
      flush_run(pos);
      quoted = true;
      run = pos + 1;
    } else if (c == ',' || c == ';' || c == ':') {
      flush_run(pos);
      values.push_back(std::move(value));
      value.clear();
      if (c != ',') return pos;
      run = pos + 1;
    }
  }
  flush_run(pos);
  values.push_back(std::move(value));
  return pos;
}

// Reads one logical line as [group "."] name [";" params] [":" value].
// Returns false for a line that is not a property (empty, or with neither
// ";" nor ":"); `name` comes back in upper case.
bool ParseContentLine(std::string_view line, std::string& name, Property& prop) {
  size_t name_end = line.find_first_of(";:");
  if (name_end == std::string_view::npos) return false;
  std::string_view head = line.substr(0, name_end);
  prop = Property();
  if (size_t dot = head.find('.'); dot != std::string_view::npos) {
    prop.group.assign(head.substr(0, dot));
    head.remove_prefix(dot + 1);
  }
  name = ToUpperAscii(head);

  size_t pos = name_end;
  while (pos < line.size() && line[pos] == ';') {
    size_t start = pos + 1;
    size_t end = line.find_first_of(";:=", start);
    if (end == std::string_view::npos) return true;  // parameters run to the end: no value
    std::string_view pname = line.substr(start, end - start);
    if (line[end] == '=') {
      std::vector<std::string>& values = prop.params[std::string(pname)];
      pos = ReadParamValues(line, end + 1, values);
    } else if (line[end] == ';') {
      pos = end;  // a bare name before another parameter is skipped
    } else {
      // A bare name right before ":" takes the rest of the line as its
      // values and leaves the property value empty.
      std::vector<std::string>& values = prop.params[std::string(pname)];
      std::string_view rest = line.substr(end + 1);
      size_t from = 0;
      while (true) {
        size_t comma = rest.find(',', from);
        values.push_back(Unescape(rest.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from)));
        if (comma == std::string_view::npos) break;
        from = comma + 1;
      }
      return true;
    }
  }
  if (pos < line.size() && line[pos] == ':') prop.value = Unescape(line.substr(pos + 1));
  return true;
}

// The card's first FN, quoted-printable decoded, becomes its only FN.
// False when it does not decode: such a card is left out.
bool FinishCard(Card& card) {
  std::optional<std::string> name = DecodeQuotedPrintable(card.FirstValue("FN"));
  if (!name) return false;
  card.Set("FN", std::move(*name));
  return true;
}

ParseResult Fail(std::string error) {
  ParseResult r;
  r.error = std::move(error);
  return r;
}

}  // namespace

ParseResult parseVcard(std::string_view text) {
  const std::string rewritten = RewriteTelLines(text);
  LogicalLines lines(rewritten);

  ParseResult result;
  std::string line;
  std::string name;
  Property prop;
  Card card;
  bool in_card = false;
  while (lines.Next(line)) {
    if (!ParseContentLine(line, name, prop)) continue;
    if (!in_card) {
      if (name != "BEGIN") return Fail("vcard: expected BEGIN:VCARD, got " + name);
      if (!EqualsIgnoreCaseAscii(prop.value, "VCARD")) return Fail("vcard: invalid BEGIN value: " + prop.value);
      in_card = true;
      card = Card();
      continue;
    }
    if (name == "END") {
      if (!EqualsIgnoreCaseAscii(prop.value, "VCARD")) return Fail("vcard: invalid END value: " + prop.value);
      in_card = false;
      if (FinishCard(card)) result.cards.push_back(std::move(card));
      continue;
    }
    card.Add(name, std::move(prop));
  }
  if (in_card) return Fail("vcard: unexpected end of input inside a card");
  return result;
}

ParseResult parseVcard(std::istream& in) {
  std::string text;
  char buf[64 * 1024];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    text.append(buf, static_cast<size_t>(in.gcount()));
    if (!in) break;
  }
  if (in.bad()) return Fail("vcard: read failed");
  return parseVcard(text);
}

}  // namespace vcard
