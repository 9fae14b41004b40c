#include "services/history/paginator/identifier.h"

#include "util/excerpt.h"

namespace paginator {
namespace {

bool IsIdentifierChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '_' || c == '.';
}

}  // namespace

std::string StripToIdentifier(std::string_view raw, bool keep_comma) {
  std::string out;
  out.reserve(raw.size());
  for (char c : raw) {
    if (IsIdentifierChar(c) || (keep_comma && c == ',')) out.push_back(c);
  }
  return out;
}

util::StatusOr<std::string> QuoteColumn(std::string_view name, const ColumnSet& allowed) {
  if (name.empty() || allowed.find(name) == allowed.end()) {
    return util::Status::InvalidArgument("unknown column \"" + util::Excerpt(name) + "\"");
  }
  // Each dot-separated part is quoted on its own so "t.id" names column id
  // of table t. Parts hold only [A-Za-z0-9_], so no quote needs escaping.
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '.') {
      quoted += "\".\"";
    } else {
      quoted.push_back(c);
    }
  }
  quoted.push_back('"');
  if (quoted.find("\"\"") != std::string::npos) {
    // An empty part ("t..id", ".id") would quote as "" which is no column.
    return util::Status::InvalidArgument("malformed column \"" + util::Excerpt(name) + "\"");
  }
  return quoted;
}

}  // namespace paginator
