#include "services/exportimport/vcard/writer.h"

#include "services/exportimport/vcard/text.h"

namespace vcard {

void AppendCard(std::string_view name, const std::vector<std::string>& phones, std::string& out) {
  out += "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:";
  AppendEscaped(name, out);
  out += "\r\n";
  for (const std::string& phone : phones) {
    out += "TEL:";
    AppendEscaped(phone, out);
    out += "\r\n";
  }
  out += "END:VCARD\r\n";
}

void AppendVcard(const std::vector<Contact>& contacts, std::string& out) {
  for (const Contact& c : contacts) AppendCard(c.name, c.phones, out);
}

}  // namespace vcard
