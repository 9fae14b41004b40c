#ifndef ADDRIX_SERVICES_EXPORTIMPORT_VCARD_QUOTED_PRINTABLE_H_
#define ADDRIX_SERVICES_EXPORTIMPORT_VCARD_QUOTED_PRINTABLE_H_

#include <string>
#include <string_view>

namespace vcard {

// Quoted-printable decoding (RFC 2045), lenient the way phone exports need:
// "=" and two hex digits (either case) give that byte; "=" at the end of the
// text or before a line end is a soft line break and vanishes with it; any
// other "=" stays literal. Spaces and tabs at the end of the text are
// dropped. Every other byte passes as it is, control bytes included: a name
// is never lost for one odd byte.
std::string DecodeQuotedPrintable(std::string_view text);

}  // namespace vcard

#endif  // ADDRIX_SERVICES_EXPORTIMPORT_VCARD_QUOTED_PRINTABLE_H_
