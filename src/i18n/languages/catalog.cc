/*
 * Holds the English and Chinese texts as packed strings and finds one by the position of its key.
 * A preference list is reduced to a language tag, the tag picks a dictionary, and Lookup turns the
 * key into an index and cuts out the text between two neighbouring offsets. Keys, texts and
 * offsets must therefore keep the same order in both languages.
 */
#include "i18n/languages/catalog.h"

#include <algorithm>

namespace languages {
namespace {

constexpr std::string_view kEnglish =
    "hello"
    "The number of request headers is %[1]d"
    "Welcome!";
constexpr std::string_view kChinese =
    "你好"
    "请求头的数量为 %[1]d"
    "欢迎！";

const Dictionary& English() {
  static const Dictionary d(kEnglish, {0, 5, 43, 51});
  return d;
}

const Dictionary& Chinese() {
  // Offsets count UTF-8 bytes, not characters: the two characters of the first text take 6, so the
  // second runs from 6 to 33.
  static const Dictionary d(kChinese, {0, 6, 33, 42});
  return d;
}

const Dictionary* g_default = nullptr;

}  // namespace

const std::vector<std::string_view>& Keys() {
  static const std::vector<std::string_view> keys = {"hello", "The number of request headers is %d", "Welcome!"};
  return keys;
}

std::optional<std::string_view> Dictionary::Lookup(std::string_view key) const {
  const auto& keys = Keys();
  auto it = std::find(keys.begin(), keys.end(), key);
  if (it == keys.end()) return std::nullopt;
  size_t i = static_cast<size_t>(it - keys.begin());
  // The last offset only closes the last text, so entry i needs offset i + 1 as well.
  if (i + 1 >= offsets_.size()) return std::nullopt;
  std::string_view text = data_.substr(offsets_[i], offsets_[i + 1] - offsets_[i]);
  if (text.empty()) return std::nullopt;
  return text;
}

const Dictionary& ForLanguage(std::string_view tag) {
  if (tag.substr(0, 2) == "zh") return Chinese();
  return g_default ? *g_default : English();
}

std::string Match(std::string_view preferences) {
  // Entries are taken in the order given; weights only break nothing here,
  // since the catalog has two languages and English is the fallback.
  size_t i = 0;
  while (i < preferences.size()) {
    size_t j = preferences.find(',', i);
    std::string_view entry = preferences.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
    while (!entry.empty() && entry.front() == ' ') entry.remove_prefix(1);
    // Without a semicolon find gives npos, and substr keeps the whole entry.
    std::string_view lang = entry.substr(0, entry.find(';'));
    if (lang.substr(0, 2) == "zh") return "zh";
    if (lang.substr(0, 2) == "en") return "en";
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  return "en";
}

void Init() { g_default = &English(); }

}  // namespace languages
