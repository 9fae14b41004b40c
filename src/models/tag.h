#ifndef ADDRIX_MODELS_TAG_H_
#define ADDRIX_MODELS_TAG_H_

#include <string>
#include <string_view>

namespace models {

// Value of `key` in a Go-style field tag (`json:"name,omitempty" ts_doc:"…"`),
// "" when the key is absent.
std::string TagValue(std::string_view tag, std::string_view key);

// The JSON key of a field: its name ("" or "-" mean the field is not written)
// and whether zero values are left out.
struct JsonKey {
  std::string name;
  bool omitempty = false;
  bool skipped() const { return name.empty() || name == "-"; }
};
JsonKey ParseJsonKey(std::string_view tag);

}  // namespace models

#endif  // ADDRIX_MODELS_TAG_H_
