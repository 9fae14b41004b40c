#include "services/exportimport/vcard/lines.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "services/exportimport/vcard/content_line.h"
#include "services/exportimport/vcard/text.h"

namespace vcard {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The position of the first CR or LF of `s` from `pos` on, or the size of
// `s`. Eight bytes at a time: line end bytes are rare, and one test finds
// the first byte below 0x0E among eight (the lowest flagged byte is exact;
// bytes after it may be flagged falsely).
size_t FindLineEnd(std::string_view s, size_t pos) {
  constexpr uint64_t kOnes = 0x0101010101010101, kHighBits = 0x8080808080808080;
  while (pos + 8 <= s.size()) {
    uint64_t word;
    std::memcpy(&word, s.data() + pos, 8);
    const uint64_t below = (word - kOnes * 0x0E) & ~word & kHighBits;
    if (below == 0) {
      pos += 8;
      continue;
    }
    const int bit = std::endian::native == std::endian::little ? std::countr_zero(below) : std::countl_zero(below);
    pos += static_cast<size_t>(bit) / 8;
    if (s[pos] == '\r' || s[pos] == '\n') return pos;
    ++pos;  // another control byte, a tab most likely
  }
  for (; pos < s.size(); ++pos) {
    if (s[pos] == '\r' || s[pos] == '\n') return pos;
  }
  return s.size();
}

// Removes every CR and LF at the end of `line`.
std::string_view StripLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

bool ScanDeclaresQuotedPrintable(std::string_view line) {
  const size_t name_end = FindAny<';', ':'>(line);
  if (name_end == std::string_view::npos || line[name_end] != ';') return false;
  size_t pos = name_end + 1;
  while (true) {
    size_t end = pos;
    bool quoted = false;
    while (end < line.size() && (quoted || (line[end] != ';' && line[end] != ':'))) {
      if (line[end] == '"') quoted = !quoted;
      ++end;
    }
    const std::string_view param = line.substr(pos, end - pos);
    if (EqualsIgnoreCaseAscii(param, "QUOTED-PRINTABLE") ||
        EqualsIgnoreCaseAscii(param, "ENCODING=QUOTED-PRINTABLE")) {
      return true;
    }
    if (end >= line.size() || line[end] == ':') return false;
    pos = end + 1;
  }
}

// Appends the lines that the TEL line `line` (which begins with "TEL;" and
// holds line end bytes only at its end) is rewritten into: for each piece,
// from one "TEL;" to the next, that has a value as ScanContentLine reads it,
// "TEL: <value>", or "TEL;ENCODING=QUOTED-PRINTABLE: <value>" when the piece
// declares that encoding, each ended by LF. When the last piece gives a line
// and `line` has its end, one more, empty line follows, unless that line is
// quoted-printable and ends in "=": the text's next line continues it.
void AppendTelPieces(std::string_view line, std::string& out) {
  constexpr std::string_view kSep = "TEL;";
  const std::string_view body = StripLineEnd(line);
  bool last_has_value = false;
  bool soft_break = false;
  for (size_t start = 0; start != std::string_view::npos;) {
    const size_t next = body.find(kSep, start + kSep.size());
    const std::string_view text = body.substr(start, next - start);
    ContentLine piece;
    last_has_value = ScanContentLine(text, &piece) && piece.has_value;
    if (last_has_value) {
      // Neither form that declares the encoding is shorter than this, and
      // most TEL parameters are ("CELL;VOICE"): those need no scan.
      constexpr size_t kShortest = std::string_view("QUOTED-PRINTABLE").size();
      const auto params = static_cast<size_t>(piece.value.data() - text.data()) - kSep.size() - 1;
      const bool qp = params >= kShortest && ScanDeclaresQuotedPrintable(text);
      out += qp ? std::string_view("TEL;ENCODING=QUOTED-PRINTABLE: ") : std::string_view("TEL: ");
      out += piece.value;
      out += '\n';
      soft_break = qp && piece.value.ends_with('=');
    }
    start = next;
  }
  if (last_has_value && !soft_break && body.size() < line.size()) out += '\n';
}

}  // namespace

std::string_view LogicalLines::TakeRaw() {
  size_t end = FindLineEnd(text_, pos_);
  while (end < text_.size() && text_[end] == '\r') ++end;
  if (end < text_.size() && text_[end] == '\n') ++end;
  const std::string_view line = text_.substr(pos_, end - pos_);
  pos_ = end;
  return line;
}

void LogicalLines::RewriteTel(std::string_view line) {
  // Unfold before rewriting: the rewrite puts an empty line after the TEL
  // line, which would otherwise catch the fold and cut the number.
  if (pos_ < text_.size() && IsBlank(text_[pos_])) {
    std::string_view body = StripLineEnd(line);
    std::string_view end = line.substr(body.size());
    unfolded_.assign(body);
    while (pos_ < text_.size() && IsBlank(text_[pos_])) {
      const std::string_view fold = TakeRaw();
      body = StripLineEnd(fold);
      end = fold.substr(body.size());
      unfolded_.append(body.substr(1));
    }
    unfolded_.append(end);
    line = unfolded_;
  }
  rewrite_.clear();
  AppendTelPieces(line, rewrite_);
}

bool LogicalLines::Peek(Physical* line) {
  while (!has_peeked_) {
    if (!pending_.empty()) {
      const size_t lf = pending_.find('\n');  // every rewritten line ends with one
      peeked_ = {pending_.substr(0, lf + 1), true};
      pending_.remove_prefix(lf + 1);
      has_peeked_ = true;
      break;
    }
    if (pos_ >= text_.size()) return false;
    const std::string_view raw = TakeRaw();
    if (raw.starts_with("TEL;")) {
      RewriteTel(raw);
      pending_ = rewrite_;
      continue;
    }
    peeked_ = {raw, false};
    has_peeked_ = true;
  }
  *line = peeked_;
  return true;
}

LogicalLines::Physical LogicalLines::Take() {
  Physical line;
  Peek(&line);
  has_peeked_ = false;
  return line;
}

bool LogicalLines::Continues() {
  Physical next;
  if (!Peek(&next)) return false;
  if (IsBlank(next.text[0])) return true;  // a physical line is never empty
  // A soft line break never reaches into the next property (END:VCARD, or a
  // line of the TEL rewrite): a value that an exporter ended with a stray
  // "=" keeps it, and decoding drops it as a break at the end. Most
  // continuations begin with "=", which no property does: that is told here,
  // without the call.
  return !current_.empty() && current_.back() == '=' && DeclaresQuotedPrintable() &&
         (next.text[0] == '=' || !BeginsProperty(next.text));
}

bool LogicalLines::DeclaresQuotedPrintable() {
  // Decided once per line. Joining only appends, and the answer is fixed by
  // the first parameter that matches or ends at ":"; when a line ending in
  // "=" is asked, that parameter ends before the "=" (neither form ends in
  // "="), so later joins cannot change it.
  if (qp_ == Qp::kUnknown) qp_ = ScanDeclaresQuotedPrintable(current_) ? Qp::kYes : Qp::kNo;
  return qp_ == Qp::kYes;
}

bool LogicalLines::Next(std::string_view* line) {
  Physical first;
  if (!Peek(&first)) return false;
  Take();
  qp_ = Qp::kUnknown;
  current_ = StripLineEnd(first.text);
  // A rewritten line is copied before peeking on, which may rewrite again.
  bool copied = first.rewritten;
  if (copied) {
    joined_.assign(current_);
    current_ = joined_;
  }
  while (Continues()) {
    if (!copied) {
      joined_.assign(current_);
      copied = true;
    }
    const Physical next = Take();
    const std::string_view body = StripLineEnd(next.text);
    if (IsBlank(next.text[0])) {
      joined_.append(body.substr(1));
    } else {
      joined_.pop_back();  // the "=" of the soft line break
      joined_.append(body);
    }
    current_ = joined_;
  }
  *line = current_;
  return true;
}

}  // namespace vcard
