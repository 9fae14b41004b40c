#ifndef ADDRIX_SERVICES_EXPORTIMPORT_VCARD_CARD_H_
#define ADDRIX_SERVICES_EXPORTIMPORT_VCARD_CARD_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vcard {

// One content line of a card, already unescaped.
struct Property {
  std::string group;  // "item1" of "item1.TEL"; empty when there is none
  // Parameter name as written → its values in order.
  std::map<std::string, std::vector<std::string>, std::less<>> params;
  std::string value;

  friend bool operator==(const Property&, const Property&) = default;
};

// A vCard: property name → every property of that name, in the order they
// were added. Names are kept in upper case, so lookups ignore letter case and
// iteration visits them sorted by name (which is the order the writer needs).
class Card {
 public:
  using Properties = std::map<std::string, std::vector<Property>, std::less<>>;

  void Add(std::string_view name, Property property);
  void Add(std::string_view name, std::string value);
  // Replaces every property of `name` by one holding `value`.
  void Set(std::string_view name, std::string value);

  // nullptr when the card has no property of that name.
  const Property* First(std::string_view name) const;
  // The first value of `name`, or the empty text when there is none.
  std::string FirstValue(std::string_view name) const;
  std::vector<std::string> Values(std::string_view name) const;

  const Properties& properties() const { return properties_; }

  friend bool operator==(const Card&, const Card&) = default;

 private:
  Properties properties_;
};

// ASCII upper case; other bytes (UTF-8 included) pass unchanged.
std::string ToUpperAscii(std::string_view s);
bool EqualsIgnoreCaseAscii(std::string_view a, std::string_view b);

}  // namespace vcard

#endif  // ADDRIX_SERVICES_EXPORTIMPORT_VCARD_CARD_H_
