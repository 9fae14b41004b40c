#include "http/multipart_form.h"

namespace http {

const httplib::MultipartFormData* MultipartForm::Find(const std::string& name, bool file) const {
  for (const auto& part : parts_) {
    if (part.name == name && part.filename.empty() != file) return &part;
  }
  return nullptr;
}

std::string MultipartForm::Value(const std::string& name) const {
  const auto* part = Find(name, /*file=*/false);
  return part ? part->content : std::string();
}

bool MultipartForm::HasValue(const std::string& name) const {
  return Find(name, /*file=*/false) != nullptr;
}

const httplib::MultipartFormData* MultipartForm::File(const std::string& name) const {
  return Find(name, /*file=*/true);
}

}  // namespace http
