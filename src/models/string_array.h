#ifndef ADDRIX_MODELS_STRING_ARRAY_H_
#define ADDRIX_MODELS_STRING_ARRAY_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/status_or.h"

namespace models {

// A list of texts stored in one text column as a PostgreSQL array literal
// ({"a","b"}). `null` distinguishes an absent list (NULL) from an empty one.
struct StringArray {
  std::vector<std::string> items;
  bool null = false;

  static StringArray Null() {
    StringArray a;
    a.null = true;
    return a;
  }
  bool empty() const { return items.empty(); }
  friend bool operator==(const StringArray&, const StringArray&) = default;
};

// "{}" for an empty list; otherwise every element double-quoted with its
// quotes and backslashes escaped by a backslash. nullopt (NULL) when absent.
std::optional<std::string> EncodeArrayLiteral(const StringArray& a);

// Reads a one-dimensional array literal. Unquoted elements run to the next
// "," or "}"; an unquoted NULL or an empty unquoted element is refused.
// InvalidArgument ("pq: unable to parse array; ...") when the text is not
// such a literal.
util::StatusOr<StringArray> DecodeArrayLiteral(std::string_view text);

}  // namespace models

#endif  // ADDRIX_MODELS_STRING_ARRAY_H_
