#ifndef ADDRIX_SERVICES_HISTORY_PAGINATOR_PARAMS_H_
#define ADDRIX_SERVICES_HISTORY_PAGINATOR_PARAMS_H_

#include <cstdint>
#include <map>
#include <string>

namespace paginator {

inline constexpr int64_t kDefaultSize = 10;

// The paging request as read from the query string.
// Invariants after ParseParams: page >= 0 and size >= 1.
struct Params {
  int64_t page = 0;            // counted from 0
  int64_t size = kDefaultSize;  // records per page
  std::string sort;            // "a,-b": column names, "-" = descending
  std::string order;           // "desc" (any case) makes unsigned names descending
  std::string filters;         // JSON filter expression, see filter.h
  std::string fields;          // read for completeness; has no effect
};

// Reads page, size, sort, order, filters and fields from the query
// parameters (the shape of httplib::Params). When a key repeats, its first
// value counts. A page that is negative or not a decimal integer gives 0; a
// size that is 0, negative or not a decimal integer gives kDefaultSize.
Params ParseParams(const std::multimap<std::string, std::string>& query);

}  // namespace paginator

#endif  // ADDRIX_SERVICES_HISTORY_PAGINATOR_PARAMS_H_
