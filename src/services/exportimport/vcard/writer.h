#ifndef ADDRIX_SERVICES_EXPORTIMPORT_VCARD_WRITER_H_
#define ADDRIX_SERVICES_EXPORTIMPORT_VCARD_WRITER_H_

#include <string>
#include <vector>

#include "services/exportimport/vcard/card.h"
#include "services/exportimport/vcard/convert.h"

namespace vcard {

// Appends `card` as vCard 3.0 text to `out`: "BEGIN:VCARD", "VERSION:3.0",
// the card's other properties sorted by name (several of one name keep their
// order), "END:VCARD", every line ended by CR LF. A line is NAME ":" value with
// backslash, line feed and comma escaped; groups and parameters are not
// written and lines are not folded. The card's own VERSION, BEGIN and END are
// not repeated.
void WriteCard(const Card& card, std::string& out);
void WriteCards(const std::vector<Card>& cards, std::string& out);

// The export in one call: the card of each contact, in order, appended to
// `out`, so a large export grows one buffer.
void AppendVcard(const std::vector<Contact>& contacts, std::string& out);

}  // namespace vcard

#endif  // ADDRIX_SERVICES_EXPORTIMPORT_VCARD_WRITER_H_
