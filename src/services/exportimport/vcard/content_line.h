#ifndef ADDRIX_SERVICES_EXPORTIMPORT_VCARD_CONTENT_LINE_H_
#define ADDRIX_SERVICES_EXPORTIMPORT_VCARD_CONTENT_LINE_H_

#include <string_view>

namespace vcard {

// The parts of a content line that the reader looks at, as views into it.
struct ContentLine {
  std::string_view name;   // without its group; letter case as written
  std::string_view value;  // still escaped; empty when the line has none
  bool has_value = false;  // whether a ":" ends the parameters
  bool has_params = false; // whether a ";" follows the name
};

// Reads `line` as [group "."] name [";" parameters] [":" value]. A parameter
// is name=values, where a double-quoted run may hold ";" and ":", or, as
// vCard 2.1 writes types and the encoding ("TEL;CELL:", "FN;QUOTED-
// PRINTABLE:"), a bare name; either ends at the next ";" or ":". The value
// is everything after the ":" that ends the parameters, further ":" included
// (a vCard 4.0 "tel:" URI). False for a line that is no property (neither
// ";" nor ":").
bool ScanContentLine(std::string_view line, ContentLine* out);

// Whether `line` begins with a property's name and parameters up to the ":"
// before its value: [group "."] name *(";" parameter) ":", the group, the
// name and each parameter's name being tokens of ASCII letters, digits and
// "-", the property's name beginning with a letter; a parameter's values,
// after "=", are read as ScanContentLine reads them. Stricter than
// ScanContentLine: this tells a property from text that only holds a ":"
// ("Lee (work): x", "12:30").
bool BeginsProperty(std::string_view line);

}  // namespace vcard

#endif  // ADDRIX_SERVICES_EXPORTIMPORT_VCARD_CONTENT_LINE_H_
