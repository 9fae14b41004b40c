#ifndef ADDRIX_SERVICES_EXPORTIMPORT_VCARD_READ_BACK_H_
#define ADDRIX_SERVICES_EXPORTIMPORT_VCARD_READ_BACK_H_

#include <string>
#include <string_view>

#include "services/exportimport/vcard/contact.h"

namespace vcard {

// What Reader gives back for a contact that AppendCard wrote: the same name
// and phones, with each line break (CR LF, CR or LF) as LF, and phones
// without the spaces around them. The round-trip promise, for tests.
inline Contact ReadBack(const Contact& written) {
  auto lf = [](std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] != '\r') {
        out += s[i];
        continue;
      }
      out += '\n';
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    }
    return out;
  };
  Contact read{lf(written.name), {}};
  for (const std::string& phone : written.phones) {
    std::string p = lf(phone);
    const size_t begin = p.find_first_not_of(' ');
    read.phones.push_back(begin == std::string::npos ? "" : p.substr(begin, p.find_last_not_of(' ') - begin + 1));
  }
  return read;
}

}  // namespace vcard

#endif  // ADDRIX_SERVICES_EXPORTIMPORT_VCARD_READ_BACK_H_
