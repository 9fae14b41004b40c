#ifndef ADDRIX_SERVICES_EXPORTIMPORT_VCARD_CONVERT_H_
#define ADDRIX_SERVICES_EXPORTIMPORT_VCARD_CONVERT_H_

#include <string>
#include <vector>

#include "services/exportimport/vcard/card.h"

namespace vcard {

// The part of a contact that travels through a vCard file.
struct Contact {
  std::string name;
  std::vector<std::string> phones;

  friend bool operator==(const Contact&, const Contact&) = default;
};

// VERSION "3.0", FN with the name (also when empty) and one TEL per phone in
// order. Nothing else is put on the card.
Card ContactToCard(const Contact& contact);
std::vector<Card> contactInfos2vcard(const std::vector<Contact>& contacts);

// name := the first FN value (empty when none); phones := every TEL value in
// order, with the spaces around it removed.
Contact vcard2contact(const Card& card);

}  // namespace vcard

#endif  // ADDRIX_SERVICES_EXPORTIMPORT_VCARD_CONVERT_H_
