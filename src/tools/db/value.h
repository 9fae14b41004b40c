#ifndef ADDRIX_TOOLS_DB_VALUE_H_
#define ADDRIX_TOOLS_DB_VALUE_H_

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace db {

// A value bound to a statement placeholder. Booleans bind as SQLite
// integers (1/0), unsigned ids as signed 64-bit integers.
using Value = std::variant<std::nullptr_t, int64_t, double, std::string>;

// An SQL fragment with ? placeholders and the values that fill them, in order.
struct Sql {
  std::string text;
  std::vector<Value> args;
};

}  // namespace db

#endif  // ADDRIX_TOOLS_DB_VALUE_H_
