// Forms come from any client. The first input line is the Content-Type, the
// rest the body. A form that splits is views into its own body, in order:
// each part's header fields lie between the end of the previous part's
// content and the start of its own, and no content holds the delimiter
// that ends a part.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/multipart_form.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t eol = input.find('\n');
  if (eol == std::string_view::npos) return 0;
  const std::string content_type(input.substr(0, eol));
  auto form = http::MultipartForm::Split(std::string(input.substr(eol + 1)), content_type);
  if (!form.ok()) {
    if (form.status().message() != http::MultipartForm::kMalformed) std::abort();
    return 0;
  }
  if (form->Parts().empty()) std::abort();
  std::string boundary = content_type.substr(content_type.find("boundary=") + 9);
  if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"') {
    boundary = boundary.substr(1, boundary.size() - 2);
  }
  const std::string delimiter = "\r\n--" + boundary;
  const char* previous_end = nullptr;
  for (const http::FormPart& part : form->Parts()) {
    const char* start = part.content.data();
    if (previous_end != nullptr && start < previous_end) std::abort();
    for (std::string_view field : {part.name, part.filename, part.content_type}) {
      if (field.empty()) continue;
      if (field.data() + field.size() > start) std::abort();
      if (previous_end != nullptr && field.data() < previous_end) std::abort();
    }
    if (part.content.find(delimiter) != std::string_view::npos) std::abort();
    if (part.filename.empty() ? !form->HasValue(part.name) : form->File(part.name) == nullptr) {
      std::abort();
    }
    previous_end = start + part.content.size();
  }
  return 0;
}
