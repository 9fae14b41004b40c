#include "services/history/paginator/filter.h"

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/excerpt.h"

namespace paginator {
namespace {

using nlohmann::json;
using util::Status;
using util::StatusOr;

// Appends `part` (text and args) to `out`.
void Append(db::Sql& out, const db::Sql& part) {
  out.text += part.text;
  out.args.insert(out.args.end(), part.args.begin(), part.args.end());
}

std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// A JSON scalar as a bound value: whole numbers as integers, booleans as 1/0.
StatusOr<db::Value> ToValue(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return db::Value(nullptr);
    case json::value_t::boolean:
      return db::Value(int64_t{v.get<bool>() ? 1 : 0});
    case json::value_t::number_integer:
      return db::Value(v.get<int64_t>());
    case json::value_t::number_unsigned: {
      uint64_t u = v.get<uint64_t>();
      if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return db::Value(static_cast<int64_t>(u));
      }
      return db::Value(static_cast<double>(u));
    }
    case json::value_t::number_float: {
      double d = v.get<double>();
      // 2^63 is the first double outside int64_t; [-2^63, 2^63) converts exactly.
      if (std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
        return db::Value(static_cast<int64_t>(d));
      }
      return db::Value(d);
    }
    case json::value_t::string:
      return db::Value(v.get<std::string>());
    default:
      return Status::InvalidArgument("filter value must be null, a boolean, a number or a text");
  }
}

// `col OP ?` for a single scalar.
StatusOr<db::Sql> Compare(const std::string& col, const std::string& op, const json& value) {
  auto v = ToValue(value);
  if (!v.ok()) return v.status();
  return db::Sql{col + " " + op + " ?", {std::move(v).value()}};
}

// Finds `text` anywhere, ignoring ASCII case. "%", "_" and "\" in the text
// are escaped so they match themselves instead of acting as wildcards.
StatusOr<db::Sql> Like(const std::string& col, const std::string& op, const json& value) {
  std::string text;
  if (value.is_string()) {
    text = value.get<std::string>();
  } else if (value.is_number()) {
    text = value.dump();
  } else {
    return Status::InvalidArgument(op + " needs a text value");
  }
  std::string pattern = "%";
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') pattern.push_back('\\');
    pattern.push_back(c);
  }
  pattern.push_back('%');
  return db::Sql{"lower(" + col + ") " + op + " lower(?) ESCAPE '\\'", {std::move(pattern)}};
}

StatusOr<db::Sql> In(const std::string& col, const std::string& op, const json& value) {
  if (!value.is_array()) return Status::InvalidArgument(op + " needs an array value");
  if (value.empty()) {
    // An empty list matches nothing (IN) or everything (NOT IN), NULL
    // columns included; "IN ()" is not portable SQL, so say it directly.
    return db::Sql{op == "IN" ? "1 = 0" : "1 = 1", {}};
  }
  db::Sql out{col + " " + op + " (", {}};
  for (size_t i = 0; i < value.size(); ++i) {
    auto v = ToValue(value[i]);
    if (!v.ok()) return v.status();
    out.text += i == 0 ? "?" : ", ?";
    out.args.push_back(std::move(v).value());
  }
  out.text += ")";
  return out;
}

StatusOr<db::Sql> Is(const std::string& col, const std::string& op, const json& value) {
  if (value.is_null() || (value.is_string() && Upper(value.get<std::string>()) == "NULL")) {
    return db::Sql{col + " " + op + " NULL", {}};
  }
  return Compare(col, op, value);
}

StatusOr<db::Sql> Between(const std::string& col, const json& value) {
  if (!value.is_array() || value.size() != 2) {
    return Status::InvalidArgument("BETWEEN needs an array of two values");
  }
  auto lo = ToValue(value[0]);
  if (!lo.ok()) return lo.status();
  auto hi = ToValue(value[1]);
  if (!hi.ok()) return hi.status();
  return db::Sql{col + " BETWEEN ? AND ?", {std::move(lo).value(), std::move(hi).value()}};
}

// One condition on one already quoted column. `op` is upper-cased and is
// the only client text that reaches the statement, and only when it is one
// of the names below.
StatusOr<db::Sql> Condition(const std::string& col, const std::string& op, const json& value) {
  if (op == "=" || op == "!=" || op == "<>" || op == "<" || op == "<=" || op == ">" ||
      op == ">=") {
    if (value.is_array() || value.is_object()) {
      return Status::InvalidArgument(op + " needs a single value");
    }
    return Compare(col, op, value);
  }
  if (op == "LIKE" || op == "NOT LIKE") return Like(col, op, value);
  if (op == "IN" || op == "NOT IN") return In(col, op, value);
  if (op == "IS" || op == "IS NOT") {
    if (value.is_array() || value.is_object()) {
      return Status::InvalidArgument(op + " needs a single value");
    }
    return Is(col, op, value);
  }
  if (op == "BETWEEN") return Between(col, value);
  return Status::InvalidArgument("unsupported filter operator \"" + util::Excerpt(op) + "\"");
}

enum class Kind { kCondition, kConnector, kGroup };

StatusOr<Kind> Classify(const json& node) {
  if (!node.is_array() || node.empty()) {
    return Status::InvalidArgument("filter element must be a non-empty array");
  }
  if (node[0].is_array()) {
    for (const auto& e : node) {
      if (!e.is_array()) return Status::InvalidArgument("filter group must hold only arrays");
    }
    return Kind::kGroup;
  }
  if (node[0].is_string()) {
    if (node.size() == 1) return Kind::kConnector;
    if (node.size() <= 3) return Kind::kCondition;
  }
  return Status::InvalidArgument("malformed filter element");
}

// [column(s), value] or [column(s), operator, value].
StatusOr<db::Sql> BuildCondition(const json& node, const ColumnSet& allowed) {
  std::string op;
  const json& value = node.back();
  if (node.size() == 2) {
    op = value.is_null() || value.is_boolean() ? "IS" : "=";
  } else {
    if (!node[1].is_string()) return Status::InvalidArgument("filter operator must be a text");
    op = Upper(node[1].get<std::string>());
  }

  std::string names = StripToIdentifier(node[0].get<std::string>(), /*keep_comma=*/true);
  std::vector<db::Sql> terms;
  size_t start = 0;
  while (start <= names.size()) {
    size_t comma = names.find(',', start);
    if (comma == std::string::npos) comma = names.size();
    std::string name = names.substr(start, comma - start);
    start = comma + 1;
    if (name.empty()) continue;  // "a,,b" and "a," name only a and b
    auto col = QuoteColumn(name, allowed);
    if (!col.ok()) return col.status();
    auto term = Condition(col.value(), op, value);
    if (!term.ok()) return term;
    terms.push_back(std::move(term).value());
  }
  if (terms.empty()) return Status::InvalidArgument("filter condition names no column");
  if (terms.size() == 1) return std::move(terms[0]);

  db::Sql out{"(", {}};
  for (size_t i = 0; i < terms.size(); ++i) {
    if (i > 0) out.text += " OR ";
    Append(out, terms[i]);
  }
  out.text += ")";
  return out;
}

StatusOr<db::Sql> BuildTerm(const json& node, Kind kind, int depth, const ColumnSet& allowed);

// The terms of a group joined by their connectors (OR where none is given),
// without the surrounding parentheses.
StatusOr<db::Sql> BuildSequence(const json& group, int depth, const ColumnSet& allowed) {
  if (depth > kMaxFilterDepth) return Status::InvalidArgument("filter nested too deeply");
  db::Sql out;
  bool have_term = false;
  std::string pending;  // connector waiting for the next term
  for (const auto& node : group) {
    auto kind = Classify(node);
    if (!kind.ok()) return kind.status();
    if (kind.value() == Kind::kConnector) {
      std::string connector = Upper(node[0].get<std::string>());
      if (connector != "AND" && connector != "OR") {
        return Status::InvalidArgument("unsupported filter connector \"" + util::Excerpt(connector) + "\"");
      }
      if (!have_term) {
        return Status::InvalidArgument("filter connector without a condition before it");
      }
      if (!pending.empty()) return Status::InvalidArgument("two filter connectors in a row");
      pending = std::move(connector);
      continue;
    }
    auto term = BuildTerm(node, kind.value(), depth, allowed);
    if (!term.ok()) return term;
    if (have_term) out.text += " " + (pending.empty() ? std::string("OR") : pending) + " ";
    pending.clear();
    Append(out, term.value());
    have_term = true;
  }
  // A connector left in `pending` ended the group and is dropped.
  if (!have_term) return Status::InvalidArgument("empty filter group");
  return out;
}

StatusOr<db::Sql> BuildTerm(const json& node, Kind kind, int depth, const ColumnSet& allowed) {
  if (kind == Kind::kCondition) return BuildCondition(node, allowed);
  auto inner = BuildSequence(node, depth + 1, allowed);
  if (!inner.ok()) return inner;
  inner.value().text = "(" + inner.value().text + ")";
  return inner;
}

}  // namespace

StatusOr<db::Sql> BuildFilter(std::string_view filters, const ColumnSet& allowed) {
  json root = json::parse(filters, nullptr, /*allow_exceptions=*/false);
  if (!root.is_array() || root.empty()) return db::Sql{};

  auto kind = Classify(root);
  if (!kind.ok()) return kind.status();
  switch (kind.value()) {
    case Kind::kConnector:
      // A lone connector joins nothing: dropped like a trailing one.
      if (std::string c = Upper(root[0].get<std::string>()); c != "AND" && c != "OR") {
        return Status::InvalidArgument("unsupported filter connector \"" + util::Excerpt(c) + "\"");
      }
      return db::Sql{};
    case Kind::kCondition:
      return BuildCondition(root, allowed);
    case Kind::kGroup:
      // The top level needs no parentheses; callers wrap the whole fragment.
      return BuildSequence(root, 0, allowed);
  }
  return Status::InvalidArgument("malformed filter");
}

}  // namespace paginator
