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

// The same literal written into `*out` (replacing its content, keeping its
// room, so a caller that encodes many lists into one string allocates only
// when a literal outgrows it); false, and `*out` untouched, when absent.
bool EncodeArrayLiteral(const StringArray& a, std::string* out);

// Reads the elements of a one-dimensional array literal one at a time,
// without collecting them. Unquoted elements run to the next "," or "}"; an
// unquoted NULL or an empty unquoted element is refused. A text that is not
// such a literal ends the reading with InvalidArgument ("pq: unable to parse
// array; ...").
class ArrayLiteralReader {
 public:
  explicit ArrayLiteralReader(std::string_view text) : s_(text) {}

  // The next element into `*elem`: a view into the text, or into this
  // reader's own buffer when the element had escapes, valid until the next
  // call. False at the end of the list, and at the first error (see status()).
  bool Next(std::string_view* elem);
  const util::Status& status() const { return status_; }

 private:
  bool Fail(const char* why);

  std::string_view s_;
  size_t i_ = 0;  // 0 before the opening brace, then the next element's start
  bool done_ = false;
  std::string unescaped_;
  util::Status status_;
};

// The whole list, each element read into `out`'s items (whose strings are
// reused, keeping their room); on an error `out` holds no meaning.
util::Status DecodeArrayLiteral(std::string_view text, StringArray* out);
util::StatusOr<StringArray> DecodeArrayLiteral(std::string_view text);

}  // namespace models

#endif  // ADDRIX_MODELS_STRING_ARRAY_H_
