#ifndef ADDRIX_SERVICES_EXPORTIMPORT_VCARD_LINES_H_
#define ADDRIX_SERVICES_EXPORTIMPORT_VCARD_LINES_H_

#include <string>
#include <string_view>

namespace vcard {

// The logical lines of a vCard text, read in place and in one pass.
//
// A physical line ends at a line feed, or at a run of CRs together with the
// line feed right after it, if any: CR LF, LF and CR each end a line
// wherever they stand (files joined from several exports mix them; a value
// never holds a raw CR, vCard writes line breaks escaped), and so does the
// CR CR LF that some phones write. A last line without one is a line too. A line that begins with "TEL;" (this letter case) is first
// rewritten: its folded continuations are joined to it, then each piece
// from one "TEL;" to the next that has a value (read as ScanContentLine
// reads a line, so a vCard 4.0 "tel:" URI keeps its ":") becomes a line
// "TEL: <value>", or "TEL;ENCODING=QUOTED-PRINTABLE: <value>" where the
// piece declares that encoding (other parameters dropped; a piece without a
// value gives nothing), and the line's own end is followed by one more,
// empty line, except after a quoted-printable value ending in "=", which
// the next line may continue. The reader reads parameters, bare ones too, on
// every line; the rewrite stays for what only it decides, which imports
// rely on: several numbers from one line, and what a soft line break joins.
//
// Logical lines have their line ends removed, folds (a next line beginning
// with a blank or tab) joined without that character, and quoted-printable
// soft line breaks (a line of a property declaring the encoding that ends in
// "=") joined with the "=" removed. A soft line break never joins a line that
// begins a property (BeginsProperty: END:VCARD, any other property, a line
// of the TEL rewrite): the line before keeps its "=", which decoding drops.
//
// Every byte is looked at a bounded number of times, so reading is linear in
// the text whatever its shape; only a line that is rewritten or joined is
// copied, and only the current one is kept.
class LogicalLines {
 public:
  explicit LogicalLines(std::string_view text) : text_(text) {}

  LogicalLines(const LogicalLines&) = delete;
  LogicalLines& operator=(const LogicalLines&) = delete;

  // The next logical line; false at the end of the text. The view stays
  // valid until the next call.
  bool Next(std::string_view* line);

  // Whether the current line's parameters (between the first ";" and the
  // first ":") include QUOTED-PRINTABLE or ENCODING=QUOTED-PRINTABLE, in any
  // letter case.
  bool DeclaresQuotedPrintable();

 private:
  // A physical line with its line end, and whether it comes from a rewrite
  // (then it lives in a buffer that the next rewrite replaces).
  struct Physical {
    std::string_view text;
    bool rewritten = false;
  };

  // The next physical line without taking it; false at the end.
  bool Peek(Physical* line);
  Physical Take();
  // Reads the next line of the text itself, with no rewrite.
  std::string_view TakeRaw();
  // Rewrites the TEL line `line` (taking its folds from the text) into
  // `rewrite_`.
  void RewriteTel(std::string_view line);
  // True when the next physical line continues the current line.
  bool Continues();

  std::string_view text_;
  size_t pos_ = 0;              // start of the next unread line of the text
  std::string unfolded_;        // a TEL line with its folds joined
  std::string rewrite_;         // the lines of the last TEL rewrite
  std::string_view pending_;    // what of `rewrite_` is not yet taken
  Physical peeked_;
  bool has_peeked_ = false;

  std::string joined_;          // the current line when it had to be joined
  std::string_view current_;
  enum class Qp { kUnknown, kYes, kNo } qp_ = Qp::kUnknown;
};

}  // namespace vcard

#endif  // ADDRIX_SERVICES_EXPORTIMPORT_VCARD_LINES_H_
