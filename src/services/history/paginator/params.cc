#include "services/history/paginator/params.h"

#include <charconv>
#include <optional>
#include <string_view>

namespace paginator {
namespace {

// The first value of `key`; equal keys keep their insertion order.
std::string First(const std::multimap<std::string, std::string>& query,
                  const std::string& key) {
  auto it = query.lower_bound(key);
  if (it == query.end() || it->first != key) return {};
  return it->second;
}

// The whole text as a decimal integer, or nothing (also on overflow).
std::optional<int64_t> ParseInt(std::string_view text) {
  int64_t v = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, v);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return v;
}

}  // namespace

Params ParseParams(const std::multimap<std::string, std::string>& query) {
  Params p;
  if (auto page = ParseInt(First(query, "page")); page && *page > 0) p.page = *page;
  if (auto size = ParseInt(First(query, "size")); size && *size > 0) p.size = *size;
  p.sort = First(query, "sort");
  p.order = First(query, "order");
  p.filters = First(query, "filters");
  p.fields = First(query, "fields");
  return p;
}

}  // namespace paginator
