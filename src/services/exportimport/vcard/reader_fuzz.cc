// vCard uploads come from anyone. The reader must stay linear and never
// crash, fail only with kInvalidArgument and with a message fit for a log
// line (short, no control byte, whatever the input), and what it reads must
// survive an export and a second parse (see ReadBack).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "services/exportimport/vcard/read_back.h"
#include "services/exportimport/vcard/reader.h"
#include "services/exportimport/vcard/writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  util::StatusOr<std::vector<vcard::Contact>> read = vcard::parseVcard(text);
  if (!read.ok()) {
    if (!read.status().IsInvalidArgument()) std::abort();
    const std::string& message = read.status().message();
    // The quoted input is a util::Excerpt: at most 100 bytes, each escaped
    // to at most 4, and the mark.
    if (message.size() > 512) std::abort();
    for (unsigned char c : message) {
      if (c < 0x20 || c == 0x7F) std::abort();
    }
    return 0;
  }
  std::string written;
  vcard::AppendVcard(*read, written);
  util::StatusOr<std::vector<vcard::Contact>> again = vcard::parseVcard(written);
  if (!again.ok() || again->size() != read->size()) std::abort();
  for (size_t i = 0; i < read->size(); ++i) {
    if (!((*again)[i] == vcard::ReadBack((*read)[i]))) std::abort();
  }
  return 0;
}
