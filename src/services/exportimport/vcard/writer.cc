#include "services/exportimport/vcard/writer.h"

#include <string_view>

namespace vcard {

namespace {

constexpr std::string_view kLineEnd = "\r\n";

// Semicolons, colons and carriage returns pass as they are.
void AppendEscaped(std::string_view value, std::string& out) {
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case ',': out += "\\,"; break;
      default: out += c;
    }
  }
}

void AppendLine(std::string_view name, std::string_view value, std::string& out) {
  out += name;
  out += ':';
  AppendEscaped(value, out);
  out += kLineEnd;
}

}  // namespace

void WriteCard(const Card& card, std::string& out) {
  AppendLine("BEGIN", "VCARD", out);
  AppendLine("VERSION", "3.0", out);
  for (const auto& [name, props] : card.properties()) {
    if (name == "VERSION" || name == "BEGIN" || name == "END") continue;
    for (const Property& p : props) AppendLine(name, p.value, out);
  }
  AppendLine("END", "VCARD", out);
}

void WriteCards(const std::vector<Card>& cards, std::string& out) {
  for (const Card& card : cards) WriteCard(card, out);
}

void AppendVcard(const std::vector<Contact>& contacts, std::string& out) {
  for (const Contact& c : contacts) WriteCard(ContactToCard(c), out);
}

}  // namespace vcard
