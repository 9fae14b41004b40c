/*
 * Builds ORDER BY text by cutting the list at commas, from left to right, and passing each name
 * through QuoteColumn before it joins the output. Earlier names therefore sort first, and the
 * first refused name ends the work with its status.
 */
#include "services/history/paginator/sort.h"

#include <utility>

namespace paginator {
namespace {

bool IsDesc(std::string_view order) {
  // The length check keeps order[i] in range and turns away longer words such as "descending".
  if (order.size() != 4) return false;
  const char* want = "desc";
  for (size_t i = 0; i < 4; ++i) {
    char c = order[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != want[i]) return false;
  }
  return true;
}

std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

util::StatusOr<std::string> BuildOrderBy(std::string_view sort, std::string_view order,
                                 const ColumnSet& allowed) {
  const bool default_desc = IsDesc(order);
  std::string out;
  while (!sort.empty()) {
    size_t comma = sort.find(',');
    // A "+" in a query string decodes to a space, so names are trimmed
    // before looking for the "-" prefix.
    std::string_view piece = TrimSpaces(sort.substr(0, comma));
    // npos + 1 wraps to 0, so without this test the last name would be read again forever.
    sort = comma == std::string_view::npos ? std::string_view{} : sort.substr(comma + 1);

    bool desc = default_desc;
    if (!piece.empty() && piece.front() == '-') {
      // A "-" sets descending rather than flipping it: "-id" with order "desc" is still DESC.
      desc = true;
      piece.remove_prefix(1);
    }
    if (piece.empty()) continue;  // "a,,b", a trailing ",", a bare "-"
    auto col = QuoteColumn(StripToIdentifier(piece, /*keep_comma=*/false), allowed);
    if (!col.ok()) return col.status();
    if (!out.empty()) out += ", ";
    out += col.value() + (desc ? " DESC" : " ASC");
  }
  return out;
}

}  // namespace paginator
