#ifndef ADDRIX_SERVICES_HISTORY_PAGINATOR_QUERY_H_
#define ADDRIX_SERVICES_HISTORY_PAGINATOR_QUERY_H_

#include <string>

#include "services/history/paginator/identifier.h"
#include "services/history/paginator/params.h"
#include "util/status_or.h"
#include "tools/db/value.h"

namespace paginator {

// The query a caller wants paged. `table` and the texts in `where` and
// `default_order` come from the program, never from the client.
struct BaseQuery {
  std::string table;          // e.g. "sync_histories"
  db::Sql where;              // e.g. {"user_id = ?", {user}}; empty = all rows
  std::string default_order;  // e.g. "id DESC"; used when the client gives no sort
};

// Both statements read the same rows: `count` answers one integer, the
// number of matching rows; `page` answers the rows of the requested page.
struct Queries {
  db::Sql count;
  db::Sql page;
};

// Builds the count and page statements for `base` narrowed by the client's
// filters and ordered by the client's sort (see BuildFilter, BuildOrderBy).
// The client's filter is parenthesised as a whole and AND-ed to the caller's
// condition, so no filter (an OR group included) reaches rows outside
// base.where. The page statement ends with "LIMIT ? OFFSET ?" bound to
// params.size and params.page * params.size. Refused filters or sort give
// InvalidArgument; the message says why.
util::StatusOr<Queries> BuildQueries(const BaseQuery& base, const Params& params,
                             const ColumnSet& allowed);

}  // namespace paginator

#endif  // ADDRIX_SERVICES_HISTORY_PAGINATOR_QUERY_H_
