#include "services/history/paginator/page.h"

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

}  // namespace paginator
