#ifndef ADDRIX_SERVICES_EXPORTIMPORT_VCARD_QUOTED_PRINTABLE_H_
#define ADDRIX_SERVICES_EXPORTIMPORT_VCARD_QUOTED_PRINTABLE_H_

#include <optional>
#include <string>
#include <string_view>

namespace vcard {

// Quoted-printable decoding (RFC 2045), lenient the way phone exports need:
// "=" and two hex digits (either case) give that byte; "=" at the end of the
// text or before a line end is a soft line break and vanishes with it; any
// other "=" stays literal. Bytes from 0x80 up, tabs, CR and LF pass. Spaces
// and tabs at the end of the text are dropped. nullopt when the text holds a
// control character (below 0x20 other than tab/CR/LF, or 0x7F).
std::optional<std::string> DecodeQuotedPrintable(std::string_view text);

}  // namespace vcard

#endif  // ADDRIX_SERVICES_EXPORTIMPORT_VCARD_QUOTED_PRINTABLE_H_
