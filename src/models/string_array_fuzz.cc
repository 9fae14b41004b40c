// Array literals come from the database file: whatever decodes must encode
// and decode back to the same list.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "models/string_array.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  models::StringArray decoded;
  std::string error;
  if (!models::DecodeArrayLiteral(text, &decoded, &error)) return 0;
  const auto encoded = models::EncodeArrayLiteral(decoded);
  if (!encoded) std::abort();
  models::StringArray again;
  if (!models::DecodeArrayLiteral(*encoded, &again, &error) || !(again == decoded)) std::abort();
  return 0;
}
