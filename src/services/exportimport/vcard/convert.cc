/*
 * Turns contacts into cards for export and cards back into contacts after parsing, carrying only
 * FN and TEL across. The round trip is not exact, since spaces around a phone are lost on the way
 * back.
 */
#include "services/exportimport/vcard/convert.h"

#include <string_view>

namespace vcard {

namespace {

// Only spaces: a tab inside a number is left for the caller to see.
std::string TrimSpaces(std::string_view s) {
  size_t begin = s.find_first_not_of(' ');
  if (begin == std::string_view::npos) return std::string();
  size_t end = s.find_last_not_of(' ');
  // For "  12 34 " begin is 2 and end is 6, giving the five bytes "12 34".
  return std::string(s.substr(begin, end - begin + 1));
}

}  // namespace

Card ContactToCard(const Contact& contact) {
  Card card;
  card.Add("VERSION", std::string("3.0"));
  card.Add("FN", contact.name);
  for (const std::string& phone : contact.phones) card.Add("TEL", phone);
  return card;
}

std::vector<Card> contactInfos2vcard(const std::vector<Contact>& contacts) {
  std::vector<Card> cards;
  cards.reserve(contacts.size());
  for (const Contact& c : contacts) cards.push_back(ContactToCard(c));
  return cards;
}

Contact vcard2contact(const Card& card) {
  Contact contact;
  contact.name = card.FirstValue("FN");
  // A TEL of spaces alone still yields an empty phone, so the counts match.
  for (const std::string& tel : card.Values("TEL")) contact.phones.push_back(TrimSpaces(tel));
  return contact;
}

}  // namespace vcard
