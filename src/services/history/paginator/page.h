#ifndef ADDRIX_SERVICES_HISTORY_PAGINATOR_PAGE_H_
#define ADDRIX_SERVICES_HISTORY_PAGINATOR_PAGE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/field.h"
#include "models/json_text.h"

namespace paginator {

// The figures of one answered page.
// Invariants: total_pages = ceil(total / size), 0 when total is 0;
// max_page = total_pages - 1, 0 when total is 0; last = page >= max_page;
// first = page == 0.
struct Page {
  static constexpr const char* kTypeName = "Page";

  nlohmann::ordered_json items = nlohmann::ordered_json::array();  // the records of this page
  int64_t page = 0;
  int64_t size = 0;
  int64_t max_page = 0;
  int64_t total_pages = 0;
  int64_t total = 0;
  bool last = true;
  bool first = true;
  int64_t visible = 0;  // records on this page
  bool error = false;
  std::string error_message;

  // One description serves the JSON answer and the TypeScript export.
  template <class V>
  static void Describe(V& v) {
    v.Field(&Page::items, "Items", models::kNotStored, R"(json:"items")");
    v.Field(&Page::page, "Page", models::kNotStored, R"(json:"page")");
    v.Field(&Page::size, "Size", models::kNotStored, R"(json:"size")");
    v.Field(&Page::max_page, "MaxPage", models::kNotStored, R"(json:"max_page")");
    v.Field(&Page::total_pages, "TotalPages", models::kNotStored, R"(json:"total_pages")");
    v.Field(&Page::total, "Total", models::kNotStored, R"(json:"total")");
    v.Field(&Page::last, "Last", models::kNotStored, R"(json:"last")");
    v.Field(&Page::first, "First", models::kNotStored, R"(json:"first")");
    v.Field(&Page::visible, "Visible", models::kNotStored, R"(json:"visible")");
    v.Field(&Page::error, "Error", models::kNotStored, R"(json:"error,omitempty")");
    v.Field(&Page::error_message, "ErrorMessage", models::kNotStored, R"(json:"error_message,omitempty")");
  }
};

// Computes the page figures. `page` and `size` are the values used for the
// query (see Params); a size below 1 is treated as the default size so the
// division is always defined.
Page ComputePage(int64_t page, int64_t size, int64_t total, int64_t visible);

// The page record answered to clients: items, page, size, max_page,
// total_pages, total, last, first, visible, then error (only when true) and
// error_message (only when not empty), in that key order. `visible` is
// taken from `items` (the number of array elements) rather than from `page`.
// A plain nlohmann::json array converts implicitly.
nlohmann::ordered_json PageJson(const Page& page, nlohmann::ordered_json items);

// The page with `items_text` (a JSON array of `visible` elements, written
// as Context::JSON would) as its items.
std::string PageJsonText(const Page& page, std::string_view items_text, int64_t visible);

// The text of PageJson(page, ToJsonArray(items)) as Context::JSON writes it,
// without building the document: the items written straight from `items`.
template <class R>
std::string PageJsonText(const Page& page, const std::vector<R>& items) {
  return PageJsonText(page, models::ToJsonArrayText(items), static_cast<int64_t>(items.size()));
}

}  // namespace paginator

#endif  // ADDRIX_SERVICES_HISTORY_PAGINATOR_PAGE_H_
