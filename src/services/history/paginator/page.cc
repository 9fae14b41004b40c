/*
 * Turns a row count and the requested paging into the page record, then writes that record as JSON
 * either through a document or straight to text. Both writers work on a copy of the Page, so the
 * caller's figures stay unchanged.
 */
#include "services/history/paginator/page.h"

#include <type_traits>
#include <utility>

#include "models/json_codec.h"
#include "services/history/paginator/params.h"

namespace paginator {

Page ComputePage(int64_t page, int64_t size, int64_t total, int64_t visible) {
  Page p;
  p.page = page;
  p.size = size > 0 ? size : kDefaultSize;
  p.total = total > 0 ? total : 0;
  // Written without total + size - 1 so a huge size cannot overflow.
  p.total_pages = p.total / p.size + (p.total % p.size != 0 ? 1 : 0);
  p.max_page = p.total_pages > 0 ? p.total_pages - 1 : 0;
  // A page past the end counts as last too: page 7 of 25 rows by 10 has max_page 2.
  p.last = p.page >= p.max_page;
  p.first = p.page == 0;
  p.visible = visible;
  return p;
}

nlohmann::ordered_json PageJson(const Page& page, nlohmann::ordered_json items) {
  Page out = page;
  out.items = items.is_array() ? std::move(items) : nlohmann::ordered_json::array();
  out.visible = static_cast<int64_t>(out.items.size());
  return models::ToJson(out);
}

std::string PageJsonText(const Page& page, std::string_view items_text, int64_t visible) {
  Page out = page;  // its items stay empty: the text stands in for them
  out.visible = visible;
  std::string text;
  text.reserve(items_text.size() + 160);
  models::AppendJsonWith(&text, out, [&](std::string* o, const auto& value) {
    // The type alone picks out items, so a second ordered_json member in Page would receive
    // items_text as well.
    if constexpr (std::is_same_v<std::decay_t<decltype(value)>, nlohmann::ordered_json>) {
      o->append(items_text);
    } else {
      models::AppendJsonValue(o, value);
    }
  });
  return text;
}

}  // namespace paginator
