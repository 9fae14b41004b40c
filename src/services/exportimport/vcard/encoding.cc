#include "services/exportimport/vcard/encoding.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

namespace vcard {

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
constexpr std::string_view kUtf16BeMark = "\xFE\xFF";

// An iconv conversion descriptor, closed when this goes away.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

// The UTF-8 size of the UTF-16 code units in `units` (an odd last byte
// aside): one byte for a unit below 0x80, two below 0x800, two for each half
// of a surrogate pair (four for the pair), three for any other. Exact for
// valid text; for invalid text at least what the conversion writes before
// it stops at the fault.
size_t Utf8Size(std::string_view units, bool big_endian) {
  size_t size = 0;
  for (size_t i = 0; i + 1 < units.size(); i += 2) {
    const auto first = static_cast<unsigned char>(units[i]), second = static_cast<unsigned char>(units[i + 1]);
    const unsigned unit = big_endian ? (first << 8 | second) : (second << 8 | first);
    size += unit < 0x80 ? 1 : unit < 0x800 || (unit >= 0xD800 && unit < 0xE000) ? 2 : 3;
  }
  return size;
}

// Converts `bytes`, UTF-16 after its two-byte mark, into `*out` with glibc's
// iconv, which refuses lone surrogates and a last character cut short.
util::Status FromUtf16(std::string_view bytes, bool big_endian, std::string* out) {
  const char* byte_order = big_endian ? "UTF-16BE" : "UTF-16LE";
  Converter converter("UTF-8", byte_order);
  if (!converter.ok()) {
    return util::Status::Internal(std::string("vcard: no converter from ") + byte_order + ": " + std::strerror(errno));
  }
  const std::string_view units = bytes.substr(2);
  // Room for exactly the text, so a file takes no more than its UTF-8 for
  // the whole parse, whatever its characters; one call fills it.
  out->resize(Utf8Size(units, big_endian));
  char* in = const_cast<char*>(units.data());  // iconv's signature; it only reads
  size_t in_left = units.size();
  char* to = out->data();
  size_t to_left = out->size();
  const size_t done = iconv(converter.get(), &in, &in_left, &to, &to_left);
  const int error = errno;
  out->resize(out->size() - to_left);
  if (done != static_cast<size_t>(-1)) return util::Status::OK();
  const std::string at = "vcard: invalid UTF-16 at byte " + std::to_string(bytes.size() - in_left);
  switch (error) {
    case EILSEQ: return util::Status::InvalidArgument(at + ": a lone surrogate");
    case EINVAL: return util::Status::InvalidArgument(at + ": the text ends inside a character");
    default: return util::Status::Internal(at + ": " + std::strerror(error));
  }
}

}  // namespace

util::StatusOr<std::string_view> Utf8Text(std::string_view bytes, std::string* storage) {
  if (bytes.starts_with(kUtf8Mark)) return bytes.substr(kUtf8Mark.size());
  const bool little_endian = bytes.starts_with(kUtf16LeMark);
  if (!little_endian && !bytes.starts_with(kUtf16BeMark)) return bytes;
  if (util::Status s = FromUtf16(bytes, !little_endian, storage); !s.ok()) return s;
  return std::string_view(*storage);
}

}  // namespace vcard
