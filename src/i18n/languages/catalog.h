#ifndef ADDRIX_I18N_LANGUAGES_CATALOG_H_
#define ADDRIX_I18N_LANGUAGES_CATALOG_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace languages {

// A small message catalog in English and Chinese. Each language keeps its
// texts in one string with an index table of offsets; entry i runs from
// offsets[i] to offsets[i + 1]. Nothing in the service looks a message up
// yet: the catalog is installed at start-up for what comes.
class Dictionary {
 public:
  Dictionary(std::string_view data, std::vector<size_t> offsets) : data_(data), offsets_(std::move(offsets)) {}
  // The text of `key`, or nothing when the catalog lacks the key or the text is empty.
  std::optional<std::string_view> Lookup(std::string_view key) const;

 private:
  std::string_view data_;
  std::vector<size_t> offsets_;
};

// The message keys in index order.
const std::vector<std::string_view>& Keys();

// The dictionary of a language tag ("en", "zh"), falling back to English.
const Dictionary& ForLanguage(std::string_view tag);

// The best of the two languages for an Accept-Language style preference
// list ("zh-CN,zh;q=0.9,en;q=0.8" → "zh"); English when nothing matches.
std::string Match(std::string_view preferences);

// Installs the catalog as the process default (English fallback). Called once at start-up.
void Init();

}  // namespace languages

#endif  // ADDRIX_I18N_LANGUAGES_CATALOG_H_
