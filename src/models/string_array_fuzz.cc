// Array literals come from the database file: whatever decodes must encode
// and decode back to the same list.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "models/string_array.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto decoded = models::DecodeArrayLiteral(text);
  if (!decoded.ok()) return 0;
  const auto encoded = models::EncodeArrayLiteral(*decoded);
  if (!encoded) std::abort();
  const auto again = models::DecodeArrayLiteral(*encoded);
  if (!again.ok() || !(*again == *decoded)) std::abort();
  return 0;
}
