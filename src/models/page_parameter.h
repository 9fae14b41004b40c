#ifndef ADDRIX_MODELS_PAGE_PARAMETER_H_
#define ADDRIX_MODELS_PAGE_PARAMETER_H_

#include <string>

#include <nlohmann/json.hpp>

#include "models/field.h"

namespace models {

// The paging parameters of list answers, described for the clients by the
// TypeScript export only; the paginator reads them from the query string.
struct PageParameter {
  static constexpr const char* kTypeName = "PageParameter";

  unsigned Page = 0;
  unsigned Size = 0;
  std::string Sort;
  nlohmann::json Filters;
  std::string Keyword;
  std::string DontUse;

  template <class V>
  static void Describe(V& v) {
    v.Field(&PageParameter::Page, "Page", kNotStored, R"(json:"page" ts_doc:"分页的页数")");
    v.Field(&PageParameter::Size, "Size", kNotStored, R"(json:"size" ts_doc:"分页的大小")");
    v.Field(&PageParameter::Sort, "Sort", kNotStored, R"(json:"sort" ts_doc:"根据结构中的字段进行排序")");
    v.Field(&PageParameter::Filters, "Filters", kNotStored,
            R"(json:"filters" ts_doc:"根据结构中的字段自定义的过滤条件")");
    v.Field(&PageParameter::Keyword, "Keyword", kNotStored, R"(json:"keyword" ts_doc:"搜索关键词字段")");
    v.Field(&PageParameter::DontUse, "DontUse", kNotStored,
            R"(json:"[key: string]" ts_type:"any" ts_doc:"附加字段")");
  }
};

}  // namespace models

#endif  // ADDRIX_MODELS_PAGE_PARAMETER_H_
