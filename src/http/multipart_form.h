#ifndef ADDRIX_HTTP_MULTIPART_FORM_H_
#define ADDRIX_HTTP_MULTIPART_FORM_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/status_or.h"

namespace http {

// One part of a form. Every field is a view into the form's body.
struct FormPart {
  std::string_view name;
  std::string_view filename;  // empty for a field
  std::string_view content_type;
  std::string_view content;
};

// A "multipart/form-data" body, split in place: the form owns the body's
// bytes and its parts are views into them, so no part is copied. A part
// without a file name is a field; a part with one is a file.
//
// The grammar is cpp-httplib's, so forms read as they always have: parts
// start after the first "--boundary CRLF" (anything before is skipped), a
// part's header lines end with an empty line, its content ends at the next
// "CRLF --boundary", which must be followed by CRLF (another part) or by
// "-- CRLF" (the end; anything after is skipped). Only two header lines
// count: "Content-Type:" (any case) and a Content-Disposition of form-data
// with a quoted name and optionally a quoted filename; other lines are
// ignored, and a part's first header line may be at most 8192 bytes long
// (a longer later line is ignored).
class MultipartForm {
 public:
  // The error of every body that does not split.
  static constexpr const char* kMalformed = "multipart: malformed form data";

  MultipartForm() = default;  // no parts
  MultipartForm(MultipartForm&&) = default;
  MultipartForm& operator=(MultipartForm&&) = default;

  // Splits `body`, whose request has the given Content-Type (the boundary
  // is what follows "boundary=", without surrounding quotes). A body that
  // does not split is InvalidArgument kMalformed.
  static util::StatusOr<MultipartForm> Split(std::string body, std::string_view content_type);

  // The first field of that name, or "" when there is none.
  std::string Value(std::string_view name) const;
  bool HasValue(std::string_view name) const;
  // The first file part of that name, or nullptr when there is none.
  const FormPart* File(std::string_view name) const;

  // Every part in the order received.
  const std::vector<FormPart>& Parts() const { return parts_; }

 private:
  const FormPart* Find(std::string_view name, bool file) const;

  // On the heap, so that moving the form leaves the parts' views valid.
  std::unique_ptr<const std::string> body_;
  std::vector<FormPart> parts_;
};

}  // namespace http

#endif  // ADDRIX_HTTP_MULTIPART_FORM_H_
