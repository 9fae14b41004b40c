#ifndef ADDRIX_HTTP_MULTIPART_FORM_H_
#define ADDRIX_HTTP_MULTIPART_FORM_H_

#include <httplib.h>

#include <string>

namespace http {

// A parsed "multipart/form-data" body, held in memory. A part without a
// file name is a field; a part with one is a file.
class MultipartForm {
 public:
  MultipartForm() = default;
  explicit MultipartForm(httplib::MultipartFormDataItems parts) : parts_(std::move(parts)) {}

  // The first field of that name, or "" when there is none.
  std::string Value(const std::string& name) const;
  bool HasValue(const std::string& name) const;
  // The first file part of that name, or nullptr when there is none. Its
  // `content` holds the file's bytes.
  const httplib::MultipartFormData* File(const std::string& name) const;

  // Every part in the order received.
  const httplib::MultipartFormDataItems& Parts() const { return parts_; }

 private:
  const httplib::MultipartFormData* Find(const std::string& name, bool file) const;

  httplib::MultipartFormDataItems parts_;
};

}  // namespace http

#endif  // ADDRIX_HTTP_MULTIPART_FORM_H_
