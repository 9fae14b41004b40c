#ifndef ADDRIX_DECLGEN_UNION_TS_TYPE_H_
#define ADDRIX_DECLGEN_UNION_TS_TYPE_H_

// UnionTsType writes a list of literal values as a TypeScript union type,
// typically the TSType option of a text enumeration:
//   UnionTsType(std::vector<std::string>{"a", "b"})  ->  "a"|"b"
//   UnionTsType(std::vector<int>{1, 20})             ->  1|20

#include <charconv>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

namespace declgen {

// Opt-in for a type whose values are texts (a text enumeration). Specialise it
// as std::true_type and make the type readable as text in one of two ways:
// convertible to std::string_view, or a public `value` member that is.
//
//   struct SyncStatusType { std::string value; };
//   template <> struct declgen::is_text_enum<SyncStatusType> : std::true_type {};
template <typename T>
struct is_text_enum : std::false_type {};

namespace union_detail {

template <typename T>
inline constexpr bool kIsPlainText =
    std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view> || std::is_same_v<T, const char*> ||
    std::is_same_v<T, char*>;

template <typename T>
inline constexpr bool kIsNumber = (std::is_integral_v<T> && !std::is_same_v<T, bool>) ||
                                  std::is_floating_point_v<T> || std::is_enum_v<T>;

template <typename T>
std::string_view TextOf(const T& v) {
  if constexpr (kIsPlainText<T> || std::is_convertible_v<const T&, std::string_view>) {
    return std::string_view(v);
  } else {
    static_assert(std::is_convertible_v<decltype(v.value), std::string_view>,
                  "a text enumeration must convert to std::string_view or have a `value` text member");
    return std::string_view(v.value);
  }
}

// Decimal for integers (an enumeration by its underlying value), the shortest
// text that reads back as the same value for floating values.
template <typename T>
std::string NumberText(T v) {
  if constexpr (std::is_enum_v<T>) {
    return NumberText(static_cast<std::underlying_type_t<T>>(v));
  } else {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    if (ec != std::errc()) throw std::logic_error("number does not fit its text buffer");
    return std::string(buf, end);
  }
}

}  // namespace union_detail

// Union of `values` in order, joined by "|" without blanks; "" for no values.
// Texts are wrapped in double quotes as they are (no escaping); numbers are
// unquoted. Any other value type (bool included) throws
// std::invalid_argument("current don't support this type") when there is a
// value to write: such a call is a programming error.
template <typename T>
std::string UnionTsType(const std::vector<T>& values) {
  std::string out;
  bool first = true;
  for (const T& v : values) {
    if (!first) out += '|';
    first = false;
    if constexpr (union_detail::kIsPlainText<T> || is_text_enum<T>::value) {
      out += '"';
      out += union_detail::TextOf(v);
      out += '"';
    } else if constexpr (union_detail::kIsNumber<T>) {
      out += union_detail::NumberText(v);
    } else {
      throw std::invalid_argument("current don't support this type");
    }
  }
  return out;
}

}  // namespace declgen

#endif  // ADDRIX_DECLGEN_UNION_TS_TYPE_H_
