/*
 * Builds cards by appending to the caller's buffer without clearing it, so cards simply follow one
 * another. Head, phones and end must be called in that order, as AppendCard does.
 */
#include "services/exportimport/vcard/writer.h"

#include "services/exportimport/vcard/text.h"

namespace vcard {

void AppendCardHead(std::string_view name, std::string& out) {
  out += "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:";
  AppendEscaped(name, out);
  // Added after escaping, which would have turned it into backslash-n.
  out += "\r\n";
}

void AppendCardPhone(std::string_view phone, std::string& out) {
  out += "TEL:";
  AppendEscaped(phone, out);
  out += "\r\n";
}

void AppendCardEnd(std::string& out) { out += "END:VCARD\r\n"; }

void AppendCard(std::string_view name, const std::vector<std::string>& phones, std::string& out) {
  AppendCardHead(name, out);
  for (const std::string& phone : phones) AppendCardPhone(phone, out);
  AppendCardEnd(out);
}

void AppendVcard(const std::vector<Contact>& contacts, std::string& out) {
  for (const Contact& c : contacts) AppendCard(c.name, c.phones, out);
}

}  // namespace vcard
