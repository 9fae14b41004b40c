/*
 * Builds the count and page statements from one shared FROM and WHERE part, so the total and the
 * listed rows rest on the same conditions. The client's filter and sort are checked first, and a
 * refusal ends the work before any SQL is put together. Values travel as bound arguments, not as
 * text.
 */
#include "services/history/paginator/query.h"

#include <cstdint>
#include <limits>
#include <utility>

#include "services/history/paginator/filter.h"
#include "services/history/paginator/sort.h"

namespace paginator {
namespace {

// Quotes inside the name are doubled, so a"b becomes "a""b" and stays one identifier.
std::string QuoteTable(const std::string& table) {
  std::string out = "\"";
  for (char c : table) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// page * size, saturated: a far-away page reads nothing instead of
// overflowing into a negative (or wrapped) offset.
int64_t Offset(int64_t page, int64_t size) {
  if (page <= 0 || size <= 0) return 0;
  // Dividing first avoids the overflow: with size 2, a page above 4611686018427387903 is capped.
  if (page > std::numeric_limits<int64_t>::max() / size) {
    return std::numeric_limits<int64_t>::max();
  }
  return page * size;
}

}  // namespace

util::StatusOr<Queries> BuildQueries(const BaseQuery& base, const Params& params,
                             const ColumnSet& allowed) {
  auto filter = BuildFilter(params.filters, allowed);
  if (!filter.ok()) return filter.status();
  auto order_by = BuildOrderBy(params.sort, params.order, allowed);
  if (!order_by.ok()) return order_by.status();

  // "FROM t WHERE (caller) AND (filter)", each part parenthesised so
  // neither can change how the other's OR binds.
  db::Sql from{" FROM " + QuoteTable(base.table), {}};
  const bool has_where = !base.where.text.empty();
  const bool has_filter = !filter.value().text.empty();
  if (has_where || has_filter) from.text += " WHERE ";
  if (has_where) {
    from.text += "(" + base.where.text + ")";
    from.args = base.where.args;
  }
  if (has_where && has_filter) from.text += " AND ";
  if (has_filter) {
    from.text += "(" + filter.value().text + ")";
    // The arguments must follow the order of the placeholders: the caller's first, then the
    // filter's, and LIMIT and OFFSET last.
    from.args.insert(from.args.end(), filter.value().args.begin(), filter.value().args.end());
  }

  Queries q;
  q.count = db::Sql{"SELECT COUNT(*)" + from.text, from.args};
  q.page = db::Sql{"SELECT *" + from.text, from.args};
  const std::string& order = order_by.value().empty() ? base.default_order : order_by.value();
  if (!order.empty()) q.page.text += " ORDER BY " + order;
  // Params filled in by hand may hold a size below 1, which ParseParams would have replaced.
  const int64_t size = params.size > 0 ? params.size : kDefaultSize;
  q.page.text += " LIMIT ? OFFSET ?";
  q.page.args.emplace_back(size);
  q.page.args.emplace_back(Offset(params.page, size));
  return q;
}

}  // namespace paginator
