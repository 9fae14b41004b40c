#include "http/request_body.h"

namespace http {
namespace {

// Rough memory cost of a part's header, so that many tiny parts count
// against the limit too.
size_t PartHeaderCost(const httplib::MultipartFormData& part) {
  return part.name.size() + part.filename.size() + part.content_type.size() + 64;
}

}  // namespace

RequestBody ReadRequestBody(const httplib::Request& request, httplib::Response& response,
                            const httplib::ContentReader& reader, size_t max_bytes,
                            bool keep) {
  RequestBody body;
  size_t total = 0;
  bool too_large = false;
  // Counts n more bytes; false once the body is over the limit (from then on
  // everything is dropped but still read).
  const auto count = [&](size_t n) {
    if (too_large) return false;
    total += n;
    if (total > max_bytes) {
      too_large = true;
      body.raw = std::string();
      body.parts = httplib::MultipartFormDataItems();
      return false;
    }
    return keep;
  };

  bool ok = false;
  // cpp-httplib parses a multipart body while reading it; its plain reader
  // must not be used for one (it calls an empty multipart receiver).
  if (request.is_multipart_form_data()) {
    body.multipart = true;
    ok = reader(
        [&](const httplib::MultipartFormData& header) {
          if (count(PartHeaderCost(header))) body.parts.push_back(header);
          return true;
        },
        [&](const char* data, size_t n) {
          if (count(n) && !body.parts.empty()) body.parts.back().content.append(data, n);
          return true;
        });
  } else {
    ok = reader([&](const char* data, size_t n) {
      if (count(n)) body.raw.append(data, n);
      return true;
    });
  }

  // cpp-httplib answers 413 itself for a Content-Length above its payload
  // limit (the engine sets it to max_bytes); it skips such a body unread.
  if (too_large || response.status == 413) {
    body.state = RequestBody::State::kTooLarge;
    body.raw.clear();
    body.parts.clear();
    return body;
  }
  if (!ok) {
    if (body.multipart) {
      // The parser stops at the first fault and leaves the rest unread.
      body.form_error = "multipart: malformed form data";
      body.parts.clear();
    } else {
      body.state = RequestBody::State::kUnreadable;
      body.failure_status = response.status == 415 ? 415 : 400;
    }
    body.connection_spoiled = true;
  }
  return body;
}

RequestBody EmptyRequestBody(const httplib::Request& request) {
  RequestBody body;
  if (request.is_multipart_form_data()) {
    body.multipart = true;
    body.form_error = "multipart: the request has no body";
  }
  return body;
}

}  // namespace http
