#ifndef ADDRIX_SERVICES_EXPORTIMPORT_VCARD_CONTACT_H_
#define ADDRIX_SERVICES_EXPORTIMPORT_VCARD_CONTACT_H_

#include <string>
#include <vector>

namespace vcard {

// What of a contact travels through a vCard file: the name (FN) and the
// phone numbers (TEL), in order.
struct Contact {
  std::string name;
  std::vector<std::string> phones;

  friend bool operator==(const Contact&, const Contact&) = default;
};

}  // namespace vcard

#endif  // ADDRIX_SERVICES_EXPORTIMPORT_VCARD_CONTACT_H_
