/*
 * Keeps a card's properties in a map from upper-case name to a list, and reads them back. Adding,
 * replacing and looking up all pass the name through ToUpperAscii, so "tel" and "TEL" reach the
 * same list. First points into that list, while FirstValue and Values return copies.
 */
#include "services/exportimport/vcard/card.h"

#include <utility>

namespace vcard {

namespace {

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::string ToUpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = UpperAscii(c);
  return out;
}

bool EqualsIgnoreCaseAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

void Card::Add(std::string_view name, Property property) {
  properties_[ToUpperAscii(name)].push_back(std::move(property));
}

void Card::Add(std::string_view name, std::string value) {
  Property p;
  p.value = std::move(value);
  Add(name, std::move(p));
}

void Card::Set(std::string_view name, std::string value) {
  Property p;
  p.value = std::move(value);
  // operator[] creates an empty list for a new name, so replacing and first setting take the same
  // path.
  std::vector<Property>& slot = properties_[ToUpperAscii(name)];
  slot.clear();
  slot.push_back(std::move(p));
}

// The pointer is good only until the properties of that name change: a later Add may move them,
// and Set destroys them.
const Property* Card::First(std::string_view name) const {
  auto it = properties_.find(ToUpperAscii(name));
  if (it == properties_.end() || it->second.empty()) return nullptr;
  return &it->second.front();
}

std::string Card::FirstValue(std::string_view name) const {
  const Property* p = First(name);
  return p ? p->value : std::string();
}

std::vector<std::string> Card::Values(std::string_view name) const {
  std::vector<std::string> out;
  auto it = properties_.find(ToUpperAscii(name));
  if (it == properties_.end()) return out;
  out.reserve(it->second.size());
  for (const Property& p : it->second) out.push_back(p.value);
  return out;
}

}  // namespace vcard
