#ifndef ADDRIX_DECLGEN_STRUCT_TAG_H_
#define ADDRIX_DECLGEN_STRUCT_TAG_H_

#include <optional>
#include <string>
#include <string_view>

namespace declgen {

// Looks up `key` in a field tag written in the Go struct-tag convention:
// key:"value" pairs separated by blanks, e.g.
//   json:"userId,omitempty" ts_doc:"the \"owner\" id"
// A key is a run of non-control, non-blank characters other than ':' and '"';
// the value is a double-quoted text with Go escapes (\" \\ \n \t \xHH \u4e2d ...).
// Scanning stops at the first malformed pair, so keys after it read as absent,
// and so does a key whose value has a bad escape. Returns the unescaped value,
// or nullopt when the key is absent.
std::optional<std::string> LookupTag(std::string_view tag, std::string_view key);

// Unescapes one double-quoted Go string literal (quotes included).
// nullopt when it is not a valid literal.
std::optional<std::string> UnquoteGoString(std::string_view quoted);

}  // namespace declgen

#endif  // ADDRIX_DECLGEN_STRUCT_TAG_H_
