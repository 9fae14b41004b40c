#include "http/request_body.h"

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace http {
namespace {

// Rough memory cost of a part's header, so that many tiny parts count
// against the limit too.
size_t PartHeaderCost(const FormPart& part) {
  return part.name.size() + part.filename.size() + part.content_type.size() + 64;
}

// Whether the form's parts and their costs stay within max_bytes.
bool FormFits(const MultipartForm& form, size_t max_bytes) {
  size_t total = 0;
  for (const FormPart& part : form.Parts()) {
    total += part.content.size() + PartHeaderCost(part);
    if (total > max_bytes) return false;
  }
  return true;
}

// cpp-httplib's reader parses a multipart body itself, into a copy of each
// part, whenever the request's Content-Type says multipart. While alive,
// this hides the Content-Type headers so that the reader hands over the
// raw bytes. cpp-httplib passes its request as const, but the object is a
// plain local of its connection loop and nothing reads it meanwhile, so
// writing it is defined and unobserved; the headers come back in order.
class ContentTypeHidden {
 public:
  explicit ContentTypeHidden(const httplib::Request& request)
      : headers_(const_cast<httplib::Headers&>(request.headers)) {
    auto [it, end] = headers_.equal_range("Content-Type");
    while (it != end) hidden_.push_back(headers_.extract(it++));
  }
  ~ContentTypeHidden() {
    for (auto& node : hidden_) headers_.insert(headers_.upper_bound(node.key()), std::move(node));
  }
  ContentTypeHidden(const ContentTypeHidden&) = delete;
  ContentTypeHidden& operator=(const ContentTypeHidden&) = delete;

 private:
  httplib::Headers& headers_;
  std::vector<httplib::Headers::node_type> hidden_;
};

}  // namespace

RequestBody ReadRequestBody(const httplib::Request& request, httplib::Response& response,
                            const httplib::ContentReader& reader, size_t max_bytes,
                            bool keep) {
  RequestBody body;
  body.multipart = request.is_multipart_form_data();
  const std::string content_type = request.get_header_value("Content-Type");
  // cpp-httplib has refused a Content-Length above max_bytes already; one
  // allocation of the announced size holds the body.
  if (keep && request.has_header("Content-Length")) {
    const uint64_t length = request.get_header_value<uint64_t>("Content-Length");
    if (length <= max_bytes) body.raw.reserve(static_cast<size_t>(length));
  }

  size_t total = 0;
  bool too_large = false;
  bool ok = false;
  {
    ContentTypeHidden hidden(request);
    ok = reader([&](const char* data, size_t n) {
      if (too_large) return true;  // still read, so the connection stays usable
      total += n;
      if (total > max_bytes) {
        too_large = true;
        body.raw = std::string();
      } else if (keep) {
        body.raw.append(data, n);
      }
      return true;
    });
  }

  // cpp-httplib answers 413 itself for a Content-Length above its payload
  // limit (the engine sets it to max_bytes); it skips such a body unread.
  if (too_large || response.status == 413) {
    body.state = RequestBody::State::kTooLarge;
    body.raw = std::string();
    return body;
  }
  if (!ok) {
    // The connection failed (or the transfer coding): a form cut off
    // mid-body too reaches no route.
    body.raw = std::string();
    body.connection_spoiled = true;
    body.state = RequestBody::State::kUnreadable;
    body.failure_status = response.status == 415 ? 415 : 400;
    return body;
  }
  if (!body.multipart || !keep) return body;

  util::StatusOr<MultipartForm> form = MultipartForm::Split(std::move(body.raw), content_type);
  body.raw = std::string();
  if (!form.ok()) {
    body.form_error = form.status().message();
    body.connection_spoiled = true;
  } else if (!FormFits(*form, max_bytes)) {
    body.state = RequestBody::State::kTooLarge;
  } else {
    body.form = std::move(form).value();
  }
  return body;
}

bool ContentLengthWellFormed(const httplib::Request& request) {
  std::string_view number;  // the first value, without its leading zeros
  bool seen = false;
  auto [it, end] = request.headers.equal_range("Content-Length");
  for (; it != end; ++it) {
    std::string_view values = it->second;
    for (;;) {
      const size_t comma = values.find(',');
      std::string_view value = values.substr(0, comma);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      if (value.empty()) return false;
      for (char c : value) {
        if (c < '0' || c > '9') return false;
      }
      while (value.size() > 1 && value.front() == '0') value.remove_prefix(1);
      if (seen && value != number) return false;
      number = value;
      seen = true;
      if (comma == std::string_view::npos) break;
      values.remove_prefix(comma + 1);
    }
  }
  return true;
}

bool BodyLeftUnread(const httplib::Request& request) {
  if (request.has_header("Transfer-Encoding")) return true;
  const std::string length = request.get_header_value("Content-Length");
  return !length.empty() && length.find_first_not_of('0') != std::string::npos;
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
