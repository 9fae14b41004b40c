#ifndef ADDRIX_HTTP_REQUEST_BODY_H_
#define ADDRIX_HTTP_REQUEST_BODY_H_

#include <httplib.h>

#include <cstddef>
#include <string>

#include "http/multipart_form.h"

namespace http {

// The body of one request, read in full before the request's steps run.
struct RequestBody {
  enum class State {
    kRead,        // raw or form holds the body (or the form failed: form_error)
    kTooLarge,    // longer than the limit; nothing was kept
    kUnreadable,  // the connection or the transfer coding failed
  };
  State state = State::kRead;
  // For kUnreadable, the status to answer (400, or 415 for an unknown
  // Content-Encoding).
  int failure_status = 0;

  // The bytes of a body that is not a multipart form.
  std::string raw;

  // A "multipart/form-data" body is split once read: the form holds its
  // bytes instead of raw. form_error is non-empty when it could not be split.
  bool multipart = false;
  MultipartForm form;
  std::string form_error;

  // True when the connection must not carry another request: bytes of the
  // body may still wait unread on it, or the client sent a malformed form.
  bool connection_spoiled = false;
};

// Reads the body through the content reader of cpp-httplib, keeping at most
// max_bytes (counted after any Content-Encoding is undone; for a form, also
// the contents of its parts plus a small cost per part). A longer body is
// still consumed, so that the connection stays usable, but dropped; with
// keep == false every byte is dropped. The body reaches the form without
// being copied.
RequestBody ReadRequestBody(const httplib::Request& request, httplib::Response& response,
                            const httplib::ContentReader& reader, size_t max_bytes,
                            bool keep = true);

// Whether the request's Content-Length headers, if any, say where its body
// ends: each value a run of digits, and all of them (several headers, or a
// list in one) the same number. Anything else leaves the end unknown, and
// the request must be refused with its connection.
bool ContentLengthWellFormed(const httplib::Request& request);

// Whether bytes of a body follow the head of a request served as one
// without a body (a GET with a Content-Length, say): they are left unread,
// so the connection cannot carry another request.
bool BodyLeftUnread(const httplib::Request& request);

// The body of a request that carries none (no Content-Length, no chunked
// Transfer-Encoding): empty, or an empty form for a multipart Content-Type.
RequestBody EmptyRequestBody(const httplib::Request& request);

}  // namespace http

#endif  // ADDRIX_HTTP_REQUEST_BODY_H_
