#ifndef ADDRIX_SERVICES_EXPORTIMPORT_VCARD_ENCODING_H_
#define ADDRIX_SERVICES_EXPORTIMPORT_VCARD_ENCODING_H_

#include <string>
#include <string_view>

#include "util/status_or.h"

namespace vcard {

// The text of a vCard file as UTF-8, by its byte order mark: after UTF-8's
// (EF BB BF) the rest of `bytes`; after UTF-16's (FF FE little-endian, FE FF
// big-endian) the rest converted from UTF-16 of that byte order into
// `*storage`, which the result then views; without a mark `bytes` as they
// are. Only the UTF-16 case copies, into room of exactly the UTF-8 text's
// size (counted first); no other bytes are checked.
//
// Invalid UTF-16 (a lone surrogate, a text that ends inside a character) is
// kInvalidArgument, naming the offset of the first bad byte in `bytes`.
util::StatusOr<std::string_view> Utf8Text(std::string_view bytes, std::string* storage);

}  // namespace vcard

#endif  // ADDRIX_SERVICES_EXPORTIMPORT_VCARD_ENCODING_H_
