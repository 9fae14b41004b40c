#ifndef ADDRIX_SERVICES_HISTORY_PAGINATOR_IDENTIFIER_H_
#define ADDRIX_SERVICES_HISTORY_PAGINATOR_IDENTIFIER_H_

#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "util/status_or.h"

namespace paginator {

// The column names a client may use in filters and sort, spelled exactly as
// in the table ("createdAt", "user_id"). A qualified name such as
// "sync_histories.id" is accepted only when listed as such.
using ColumnSet = std::set<std::string, std::less<>>;

// Drops every character of `raw` except ASCII letters, digits, "_" and "."
// (and "," when `keep_comma`), so nothing else a client sends can reach the
// statement text.
std::string StripToIdentifier(std::string_view raw, bool keep_comma);

// Quotes `name` as an SQL identifier ("count", or "t"."id" for a qualified
// name). InvalidArgument for a name that is not in `allowed`: an unknown
// column is an error, never a text literal or a guess. `name` must already be stripped.
util::StatusOr<std::string> QuoteColumn(std::string_view name, const ColumnSet& allowed);

}  // namespace paginator

#endif  // ADDRIX_SERVICES_HISTORY_PAGINATOR_IDENTIFIER_H_
