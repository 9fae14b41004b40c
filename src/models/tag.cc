#include "models/tag.h"

namespace models {

std::string TagValue(std::string_view tag, std::string_view key) {
  size_t i = 0;
  while (i < tag.size()) {
    while (i < tag.size() && tag[i] == ' ') ++i;
    size_t name_start = i;
    while (i < tag.size() && tag[i] > ' ' && tag[i] != ':' && tag[i] != '"') ++i;
    if (i == name_start || i + 1 >= tag.size() || tag[i] != ':' || tag[i + 1] != '"') return "";
    std::string_view name = tag.substr(name_start, i - name_start);
    i += 2;
    std::string value;
    while (i < tag.size() && tag[i] != '"') {
      if (tag[i] == '\\' && i + 1 < tag.size()) ++i;
      value += tag[i++];
    }
    if (i >= tag.size()) return "";
    ++i;  // closing quote
    if (name == key) return value;
  }
  return "";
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
