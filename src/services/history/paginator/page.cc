#include "services/history/paginator/page.h"

#include <utility>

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
  p.last = p.page >= p.max_page;
  p.first = p.page == 0;
  p.visible = visible;
  return p;
}

nlohmann::ordered_json PageJson(const Page& page, nlohmann::ordered_json items) {
  if (!items.is_array()) items = nlohmann::ordered_json::array();
  const auto visible = static_cast<int64_t>(items.size());
  nlohmann::ordered_json out;
  out["items"] = std::move(items);
  out["page"] = page.page;
  out["size"] = page.size;
  out["max_page"] = page.max_page;
  out["total_pages"] = page.total_pages;
  out["total"] = page.total;
  out["last"] = page.last;
  out["first"] = page.first;
  out["visible"] = visible;
  if (page.error) out["error"] = true;
  if (!page.error_message.empty()) out["error_message"] = page.error_message;
  return out;
}

}  // namespace paginator
