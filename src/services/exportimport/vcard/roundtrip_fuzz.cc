// What the service exports, its parse reads back: contacts made from the
// input, written and read again, give the same names and numbers (see
// ReadBack for the one normalisation).
//
// Input: contacts one after another, each a name and then a byte whose low
// two bits count its phones; every text is a length byte and that many bytes
// (cut short at the end of the input).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "services/exportimport/vcard/read_back.h"
#include "services/exportimport/vcard/reader.h"
#include "services/exportimport/vcard/writer.h"

namespace {

class Input {
 public:
  explicit Input(std::string_view bytes) : bytes_(bytes) {}
  bool empty() const { return bytes_.empty(); }
  uint8_t Byte() {
    if (bytes_.empty()) return 0;
    const auto b = static_cast<uint8_t>(bytes_[0]);
    bytes_.remove_prefix(1);
    return b;
  }
  std::string Text() {
    const size_t want = Byte();
    const size_t n = std::min(want, bytes_.size());
    std::string out(bytes_.substr(0, n));
    bytes_.remove_prefix(n);
    return out;
  }

 private:
  std::string_view bytes_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(std::string_view(reinterpret_cast<const char*>(data), size));
  std::vector<vcard::Contact> contacts;
  while (!in.empty()) {
    vcard::Contact c;
    c.name = in.Text();
    for (int n = in.Byte() & 3; n > 0; --n) c.phones.push_back(in.Text());
    contacts.push_back(std::move(c));
  }
  std::string written;
  vcard::AppendVcard(contacts, written);
  util::StatusOr<std::vector<vcard::Contact>> read = vcard::parseVcard(written);
  if (!read.ok() || read->size() != contacts.size()) std::abort();
  for (size_t i = 0; i < contacts.size(); ++i) {
    if (!((*read)[i] == vcard::ReadBack(contacts[i]))) std::abort();
  }
  return 0;
}
