#ifndef ADDRIX_HTTP_REQUEST_BODY_H_
#define ADDRIX_HTTP_REQUEST_BODY_H_

#include <httplib.h>

#include <cstddef>
#include <string>

namespace http {

// The body of one request, read in full before the request's steps run.
struct RequestBody {
  enum class State {
    kRead,        // raw or parts hold the body (or the form failed: form_error)
    kTooLarge,    // longer than the limit; nothing was kept
    kUnreadable,  // the connection or the transfer coding failed
  };
  State state = State::kRead;
  // For kUnreadable, the status to answer (400, or 415 for an unknown
  // Content-Encoding).
  int failure_status = 0;

  // The bytes of a body that is not a multipart form.
  std::string raw;

  // A "multipart/form-data" body is parsed while it is read: its parts are
  // kept instead of raw. form_error is non-empty when it could not be parsed.
  bool multipart = false;
  httplib::MultipartFormDataItems parts;
  std::string form_error;

  // True when bytes of the body may still wait unread on the connection, so
  // the connection must not carry another request.
  bool connection_spoiled = false;
};

// Reads the body through the content reader of cpp-httplib, keeping at most
// max_bytes (counted after any Content-Encoding is undone). A longer body is
// still consumed, so that the connection stays usable, but dropped; with
// keep == false every byte is dropped.
RequestBody ReadRequestBody(const httplib::Request& request, httplib::Response& response,
                            const httplib::ContentReader& reader, size_t max_bytes,
                            bool keep = true);

// The body of a request that carries none (no Content-Length, no chunked
// Transfer-Encoding): empty, or an empty form for a multipart Content-Type.
RequestBody EmptyRequestBody(const httplib::Request& request);

}  // namespace http

#endif  // ADDRIX_HTTP_REQUEST_BODY_H_
