#ifndef ADDRIX_SERVICES_EXPORTIMPORT_VCARD_WRITER_H_
#define ADDRIX_SERVICES_EXPORTIMPORT_VCARD_WRITER_H_

#include <string>
#include <string_view>
#include <vector>

#include "services/exportimport/vcard/contact.h"

namespace vcard {

// Appends one vCard 3.0 card: "BEGIN:VCARD", "VERSION:3.0", FN with the name
// (also when empty), one TEL per phone in order, "END:VCARD", every line
// ended by CR LF. Values are escaped (see AppendEscaped); there are no
// groups or parameters and lines are not folded. What Reader reads back is
// the same name and phones, with line breaks as LF and phones without spaces
// around them.
void AppendCard(std::string_view name, const std::vector<std::string>& phones, std::string& out);

// The same card in three steps, for phones that come one at a time: the
// head with the name, one TEL per phone, the end.
void AppendCardHead(std::string_view name, std::string& out);
void AppendCardPhone(std::string_view phone, std::string& out);
void AppendCardEnd(std::string& out);

// The card of each contact, in order, appended to `out`.
void AppendVcard(const std::vector<Contact>& contacts, std::string& out);

}  // namespace vcard

#endif  // ADDRIX_SERVICES_EXPORTIMPORT_VCARD_WRITER_H_
