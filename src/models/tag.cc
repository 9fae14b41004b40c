#include "models/tag.h"

#include "declgen/struct_tag.h"

namespace models {

std::string TagValue(std::string_view tag, std::string_view key) {
  // One reader of the tag syntax for every use: JSON keys here, documentation
  // and types in the TypeScript export.
  return declgen::LookupTag(tag, key).value_or("");
}

JsonKey ParseJsonKey(std::string_view tag) {
  std::string json = TagValue(tag, "json");
  JsonKey key;
  size_t comma = json.find(',');
  key.name = json.substr(0, comma);
  while (comma != std::string::npos) {
    size_t next = json.find(',', comma + 1);
    if (json.substr(comma + 1, next == std::string::npos ? std::string::npos : next - comma - 1) ==
        "omitempty") {
      key.omitempty = true;
    }
    comma = next;
  }
  return key;
}

}  // namespace models
