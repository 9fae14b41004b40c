#ifndef ADDRIX_HTTP_CONTEXT_H_
#define ADDRIX_HTTP_CONTEXT_H_

#include <httplib.h>

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "http/multipart_form.h"
#include "http/request_body.h"
#include "util/status.h"

namespace http {

class Context;

// One step of a request's chain: an engine-wide step (access log, recovery,
// identity check), a route's middleware or its handler.
using HandlerFunc = std::function<void(Context&)>;
using HandlersChain = std::vector<HandlerFunc>;

// Path parameters of the matched route (":id" -> "id"), in pattern order.
using PathParams = std::vector<std::pair<std::string, std::string>>;

// The state of one request while its steps run: the request, the chain and
// its position, the errors attached so far, and the answer.
//
// Answer rule: the first answer (Status, JSON, Data, AbortWith...) fixes the
// status, headers and body; later answers are ignored. A request whose steps
// give no answer is answered with the context's default status (200 with an
// empty body on a matched route).
class Context {
 public:
  // Built by the engine for each request. `unwritten_status` is the status
  // reported (and answered) while no step has answered.
  Context(const httplib::Request& request, std::vector<const HandlerFunc*> steps,
          PathParams params, RequestBody body, int unwritten_status = 200);

  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // ---- The request ----
  const httplib::Request& Request() const { return request_; }
  const std::string& Method() const { return request_.method; }
  // The decoded path, without the query.
  const std::string& Path() const { return request_.path; }
  // The peer's address (proxy headers are not trusted).
  const std::string& ClientIP() const { return request_.remote_addr; }
  // The whole first value of a header (names match in any letter case); ""
  // when absent.
  std::string Header(const std::string& name) const;
  // A path parameter of the route; "" when the route has none of that name.
  std::string Param(const std::string& name) const;
  // The first value of a query parameter; "" when absent.
  std::string Query(const std::string& name) const;
  const httplib::Params& QueryParams() const { return request_.params; }
  // The raw body; empty for a multipart form (see MultipartForm).
  const std::string& Body() const { return body_.raw; }

  // The body as JSON, whatever the Content-Type. An empty body or invalid
  // JSON is an error; the body text the parser's message quotes comes as a
  // util::Excerpt.
  util::Status ParseJSON(nlohmann::json* out) const;
  // The body as JSON converted to T with nlohmann's from_json/get_to; a
  // conversion that throws is an error.
  template <typename T>
  util::Status ShouldBindJSON(T* out) const;
  // As ShouldBindJSON, and on failure answers 400 with the error attached
  // and stops the chain.
  template <typename T>
  util::Status BindJSON(T* out);

  // The multipart form of the body; an error when the request is not
  // "multipart/form-data" or its body could not be parsed. `*out` stays
  // valid as long as the context.
  util::Status MultipartForm(const http::MultipartForm** out) const;

  // ---- The chain ----
  // Runs the remaining steps; returns when they have run or the chain was
  // aborted. A step that does not call Next() lets the chain go on after it.
  void Next();
  // Stops the chain after the running step; the answer is not changed.
  void Abort();
  bool IsAborted() const { return index_ >= kAbortIndex; }
  void AbortWithStatus(int code);
  // Answers `code` with an empty body, attaches `error` and stops the chain.
  void AbortWithError(int code, std::string error);
  // Attaches an error text to the request (written in the access log line).
  void Error(std::string text);
  const std::vector<std::string>& Errors() const { return errors_; }

  // ---- The answer ----
  // `code` with an empty body.
  void Status(int code);
  // `code` with `value` as JSON ("application/json; charset=utf-8"). Invalid
  // UTF-8 in texts is replaced by U+FFFD.
  // Object keys keep their insertion order (records are answered with their
  // fields in declaration order); a plain nlohmann::json converts.
  void JSON(int code, const nlohmann::ordered_json& value);
  // As JSON, for a body already serialised the same way (valid UTF-8 JSON
  // text); it is sent as it is.
  void JSONText(int code, std::string json);
  // `code` with `bytes` as the body and the given Content-Type; `headers` are
  // added (a Content-Length among them is ignored: it is always the body's).
  void Data(int code, const std::string& content_type, std::string bytes,
            const httplib::Headers& headers = {});
  // A body made piece by piece: each call appends the next piece to `*out`
  // and sets `*last` with the last one.
  using PieceFn = std::function<util::Status(std::string* out, bool* last)>;
  // The size at which a piece is sent: its buffer, kept through the answer,
  // stays well below the allocator's mapping threshold (128 KiB,
  // util::SetUpAllocator), so no piece maps and unmaps a block of its own.
  static constexpr size_t kPieceBytes = 32 * 1024;
  // As Data, for a body that `next` makes in pieces of about kPieceBytes,
  // so that no answer is held whole. The first piece is made now: its
  // failure is returned with nothing answered, for the route to answer as
  // for any failure. A body that ends with its first piece (or any body
  // for an HTTP/1.0 request, which cannot take chunks) is answered whole,
  // as Data answers it; otherwise the status and headers go out with the
  // first piece, in chunked transfer encoding, and each next piece is made
  // as the one before has been sent. A failure then is logged and closes
  // the connection before the closing chunk: no client takes a cut body
  // for a whole one.
  util::Status DataInPieces(int code, const std::string& content_type, PieceFn next,
                            const httplib::Headers& headers = {});
  bool Written() const { return written_; }
  // The answered status, or the default status while nothing was answered.
  int WrittenStatus() const { return written_ ? status_ : unwritten_status_; }

  // Moves the answer into cpp-httplib's response (done once by the engine).
  void Finish(httplib::Response& response);

 private:
  static constexpr int64_t kAbortIndex = INT64_MAX / 2;

  // Fixes status, Content-Type and body unless an answer was already given.
  bool Answer(int code, const std::string& content_type, std::string body);
  // Adds `headers` but a Content-Length or Content-Type among them.
  void AddHeaders(const httplib::Headers& headers);

  const httplib::Request& request_;
  std::vector<const HandlerFunc*> steps_;
  int64_t index_ = -1;
  PathParams params_;
  RequestBody body_;
  std::vector<std::string> errors_;

  int unwritten_status_;
  bool written_ = false;
  int status_ = 0;
  std::string content_type_;
  std::string response_body_;
  PieceFn next_piece_;  // the rest of a body answered in pieces
  httplib::Headers headers_;
};

template <typename T>
util::Status Context::ShouldBindJSON(T* out) const {
  nlohmann::json value;
  util::Status status = ParseJSON(&value);
  if (!status.ok()) return status;
  try {
    value.get_to(*out);
  } catch (const std::exception& e) {
    return util::Status::Error(e.what());
  }
  return {};
}

template <typename T>
util::Status Context::BindJSON(T* out) {
  util::Status status = ShouldBindJSON(out);
  if (!status.ok()) AbortWithError(400, status.message());
  return status;
}

}  // namespace http

#endif  // ADDRIX_HTTP_CONTEXT_H_
