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

// Converts `bytes`, UTF-16 after its two-byte mark, into `*out` with glibc's
// iconv, which refuses lone surrogates and a last character cut short.
util::Status FromUtf16(std::string_view bytes, const char* byte_order, std::string* out) {
  Converter converter("UTF-8", byte_order);
  if (!converter.ok()) {
    return util::Status::Internal(std::string("vcard: no converter from ") + byte_order + ": " + std::strerror(errno));
  }
  const std::string_view units = bytes.substr(2);
  // A unit of two bytes gives at most three bytes of UTF-8, and a surrogate
  // pair of four bytes gives four, so one call always fits.
  out->resize(units.size() / 2 * 3);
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
  const char* byte_order = bytes.starts_with(kUtf16LeMark)   ? "UTF-16LE"
                           : bytes.starts_with(kUtf16BeMark) ? "UTF-16BE"
                                                             : nullptr;
  if (byte_order == nullptr) return bytes;
  if (util::Status s = FromUtf16(bytes, byte_order, storage); !s.ok()) return s;
  return std::string_view(*storage);
}

}  // namespace vcard
