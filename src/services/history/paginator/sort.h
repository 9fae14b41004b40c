#ifndef ADDRIX_SERVICES_HISTORY_PAGINATOR_SORT_H_
#define ADDRIX_SERVICES_HISTORY_PAGINATOR_SORT_H_

#include <string>
#include <string_view>

#include "services/history/paginator/identifier.h"
#include "util/status_or.h"

namespace paginator {

// Translates the "sort" and "order" query parameters into the text of an
// ORDER BY clause (without the keywords), e.g. "\"count\" DESC, \"id\" ASC".
//
// `sort` lists column names separated by ","; a name with a leading "-" is
// descending. When `order` is "desc" in any case, names without "-" are
// descending too; any other `order` leaves them ascending. Empty names are
// skipped. An empty result means "no client sort": the caller keeps its own
// order. A name that is not in `allowed` (after stripping to identifier
// characters) fails the whole sort rather than being silently dropped, so a
// client learns its sort was not applied.
util::StatusOr<std::string> BuildOrderBy(std::string_view sort, std::string_view order,
                                 const ColumnSet& allowed);

}  // namespace paginator

#endif  // ADDRIX_SERVICES_HISTORY_PAGINATOR_SORT_H_
