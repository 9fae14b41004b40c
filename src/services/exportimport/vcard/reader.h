#ifndef ADDRIX_SERVICES_EXPORTIMPORT_VCARD_READER_H_
#define ADDRIX_SERVICES_EXPORTIMPORT_VCARD_READER_H_

#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "services/exportimport/vcard/card.h"

namespace vcard {

struct ParseResult {
  std::vector<Card> cards;  // in file order; empty when `error` is set
  std::string error;        // empty on success

  bool ok() const { return error.empty(); }
};

// Reads every card of a vCard text (versions 2.1, 3.0 and 4.0 alike).
//
// First, each line that begins with "TEL;" is rewritten to "TEL: <value>"
// with its parameters dropped (a piece whose value holds a ":" yields no
// number); folded continuations of such a line are joined to it first so a
// long number is not cut.
// Then lines are unfolded (a leading blank or tab continues the previous
// line), and a property that declares quoted-printable encoding and ends with
// "=" continues on the next line. Each card must open with BEGIN:VCARD and
// close with END:VCARD (letter case ignored); text ending inside a card, END
// with another value, or a readable line outside a card that is not
// BEGIN:VCARD is an error. Each card's first FN is decoded as quoted-printable
// and becomes its only FN; a card whose FN does not decode is dropped.
//
// The text is read in place, so an upload held in memory is not copied.
ParseResult parseVcard(std::string_view text);
// Reads the stream to its end first (one copy, as a file must be read anyway).
ParseResult parseVcard(std::istream& in);

}  // namespace vcard

#endif  // ADDRIX_SERVICES_EXPORTIMPORT_VCARD_READER_H_
