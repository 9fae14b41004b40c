#ifndef ADDRIX_SERVICES_HISTORY_PAGINATOR_FILTER_H_
#define ADDRIX_SERVICES_HISTORY_PAGINATOR_FILTER_H_

#include <string_view>

#include "services/history/paginator/identifier.h"
#include "util/status_or.h"
#include "tools/db/value.h"

namespace paginator {

// Translates the "filters" query parameter into an SQL condition (without
// WHERE) and its bound values.
//
// The text is a JSON array made of:
//   [column, value]            column = value (IS when value is null/boolean)
//   [column, operator, value]  operators: = != <> < <= > >= LIKE, NOT LIKE,
//                              IN, NOT IN, IS, IS NOT, BETWEEN (any case)
//   [connector]                "and" / "or" (any case) between two terms
//   [term, term, ...]          a group: its terms in parentheses
// Adjacent terms without a connector are joined by OR; a trailing connector
// is dropped. A column "a,b" makes one condition per name, joined by OR.
//
// Text that is not a JSON array, and the empty array, give an empty
// fragment (no filter). Otherwise anything the grammar does not name is an
// InvalidArgument error instead of being guessed at: an unknown column (not
// in `allowed`), operator or connector, a connector with no term before it or right after
// another connector, an empty group, a value of the wrong shape, or nesting
// deeper than kMaxFilterDepth. Values are only ever bound, never spliced.
util::StatusOr<db::Sql> BuildFilter(std::string_view filters, const ColumnSet& allowed);

inline constexpr int kMaxFilterDepth = 32;

}  // namespace paginator

#endif  // ADDRIX_SERVICES_HISTORY_PAGINATOR_FILTER_H_
