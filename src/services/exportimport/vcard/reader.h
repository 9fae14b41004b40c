#ifndef ADDRIX_SERVICES_EXPORTIMPORT_VCARD_READER_H_
#define ADDRIX_SERVICES_EXPORTIMPORT_VCARD_READER_H_

#include <string>
#include <string_view>
#include <vector>

#include "services/exportimport/vcard/contact.h"
#include "services/exportimport/vcard/lines.h"
#include "util/status.h"
#include "util/status_or.h"

namespace vcard {

// Reads the contacts of a vCard text (versions 2.1, 3.0 and 4.0 alike), one
// card at a time, in place and in one pass; it keeps only the card being
// read, and of it only its name and numbers. The text is UTF-8, with or
// without a byte order mark, or UTF-16 with its mark, which alone is copied,
// once, converted to UTF-8 (see Utf8Text). Its lines end in CR LF, LF or
// CR, mixed as they come.
//
// Lines are read as LogicalLines gives them, each as ScanContentLine reads
// it: [group "."] name [";" parameters] [":" value], a parameter being
// name=values or, as vCard 2.1 writes types and the encoding, a bare name; a
// line with neither ";" nor ":" is skipped. Each card must open with
// BEGIN:VCARD and close with END:VCARD (letter case and blanks around the
// value ignored); text ending inside a card, END with another value, or a
// readable line outside a card that is not BEGIN:VCARD is an error.
//
// name := the card's first FN (empty when none); it is decoded as
// quoted-printable when that FN declares the encoding (ENCODING=QUOTED-
// PRINTABLE or a bare QUOTED-PRINTABLE) or the card is VERSION 2.1.
// phones := every TEL value in order, decoded as quoted-printable (as a name
// is) when that TEL declares the encoding, then with spaces around it
// removed; whatever the other parameters, and a vCard 4.0 "tel:" URI is kept
// as written.
// Values have backslash-backslash, backslash-comma, backslash-semicolon and
// backslash-n or -N (a line feed) decoded.
class Reader {
 public:
  // `text` is read as Utf8Text gives it; invalid UTF-16 fails the first
  // Next.
  explicit Reader(std::string_view text);

  // The next card's contact; false at the end of the text or on an error,
  // which status() then tells (kInvalidArgument; the text it quotes is a
  // util::Excerpt of the input).
  bool Next(Contact* contact);
  const util::Status& status() const { return status_; }

 private:
  bool Fail(std::string message);

  // Declared before lines_, which reads from utf8_ and is set up after both.
  std::string utf8_;  // the text converted from UTF-16; empty otherwise
  util::Status status_;
  LogicalLines lines_;
};

// Every contact of `text`, in file order.
util::StatusOr<std::vector<Contact>> parseVcard(std::string_view text);

}  // namespace vcard

#endif  // ADDRIX_SERVICES_EXPORTIMPORT_VCARD_READER_H_
