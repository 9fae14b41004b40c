#include "http/context.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include <spdlog/spdlog.h>

#include "util/excerpt.h"

namespace http {
namespace {

bool EqualsIgnoreCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// nlohmann's parse errors quote the token the parser stopped at, which may
// be most of the body: "...; last read: '<token>'[; expected ...]" and
// "number overflow parsing '<token>'". What precedes the quote is the
// parser's own text; what follows is cut to an excerpt.
std::string JsonErrorText(const nlohmann::json::exception& e) {
  std::string text = e.what();
  for (const char* quote : {"; last read: '", "number overflow parsing '"}) {
    const size_t at = text.find(quote);
    if (at == std::string::npos) continue;
    const size_t from = at + std::char_traits<char>::length(quote);
    return text.substr(0, from) + util::Excerpt(std::string_view(text).substr(from));
  }
  return text;
}

// The room kept in front of a piece for its chunk size line: 16 hex
// digits and CR LF.
constexpr size_t kSizeRoom = 18;

// Frames piece[kSizeRoom..] as one chunk: its size line written at the end
// of the room, CR LF after the data. Returns where the chunk begins.
size_t FrameChunk(std::string* piece) {
  size_t size = piece->size() - kSizeRoom;
  char* p = piece->data() + kSizeRoom;
  *--p = '\n';
  *--p = '\r';
  do {
    *--p = "0123456789abcdef"[size & 15];
    size >>= 4;
  } while (size != 0);
  piece->append("\r\n");
  return static_cast<size_t>(p - piece->data());
}

}  // namespace

Context::Context(const httplib::Request& request, std::vector<const HandlerFunc*> steps,
                 PathParams params, RequestBody body, int unwritten_status)
    : request_(request),
      steps_(std::move(steps)),
      params_(std::move(params)),
      body_(std::move(body)),
      unwritten_status_(unwritten_status) {}

std::string Context::Header(const std::string& name) const {
  // Not get_header_value: it passes the value through a C string, which
  // would cut it at a NUL byte.
  auto it = request_.headers.lower_bound(name);
  if (it == request_.headers.end() || !EqualsIgnoreCase(it->first, name)) return "";
  return it->second;
}

std::string Context::Param(const std::string& name) const {
  for (const auto& [key, value] : params_) {
    if (key == name) return value;
  }
  return "";
}

std::string Context::Query(const std::string& name) const {
  return request_.get_param_value(name);
}

util::Status Context::ParseJSON(nlohmann::json* out) const {
  if (body_.raw.empty()) return util::Status::Error("request body is empty");
  try {
    *out = nlohmann::json::parse(body_.raw);
  } catch (const nlohmann::json::exception& e) {
    return util::Status::Error(JsonErrorText(e));
  }
  return {};
}

util::Status Context::MultipartForm(const http::MultipartForm** out) const {
  if (!body_.multipart) {
    return util::Status::Error("request Content-Type isn't multipart/form-data");
  }
  if (!body_.form_error.empty()) return util::Status::Error(body_.form_error);
  *out = &body_.form;
  return {};
}

void Context::Next() {
  for (++index_; index_ < static_cast<int64_t>(steps_.size()); ++index_) {
    (*steps_[static_cast<size_t>(index_)])(*this);
  }
}

void Context::Abort() { index_ = kAbortIndex; }

void Context::AbortWithStatus(int code) {
  Status(code);
  Abort();
}

void Context::AbortWithError(int code, std::string error) {
  AbortWithStatus(code);
  Error(std::move(error));
}

void Context::Error(std::string text) { errors_.push_back(std::move(text)); }

bool Context::Answer(int code, const std::string& content_type, std::string body) {
  if (written_) {
    SPDLOG_DEBUG("answer {} for {} {} ignored: {} was already given", code, request_.method,
                  request_.path, status_);
    return false;
  }
  written_ = true;
  status_ = code;
  content_type_ = content_type;
  response_body_ = std::move(body);
  return true;
}

void Context::Status(int code) { Answer(code, "", ""); }

void Context::JSON(int code, const nlohmann::ordered_json& value) {
  // The replace handler never throws: invalid UTF-8 becomes U+FFFD.
  Answer(code, "application/json; charset=utf-8",
         value.dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::ordered_json::error_handler_t::replace));
}

void Context::JSONText(int code, std::string json) {
  Answer(code, "application/json; charset=utf-8", std::move(json));
}

void Context::Data(int code, const std::string& content_type, std::string bytes,
                   const httplib::Headers& headers) {
  if (Answer(code, content_type, std::move(bytes))) AddHeaders(headers);
}

util::Status Context::DataInPieces(int code, const std::string& content_type, PieceFn next,
                                   const httplib::Headers& headers) {
  if (written_) {
    // As Answer: the first answer stands, and nothing more is made.
    SPDLOG_DEBUG("answer {} for {} {} ignored: {} was already given", code, request_.method,
                 request_.path, status_);
    return {};
  }
  std::string body;
  body.reserve(kPieceBytes + kPieceBytes / 8);
  bool last = false;
  if (util::Status s = next(&body, &last); !s.ok()) return s;
  if (request_.version == "HTTP/1.0") {
    while (!last) {
      if (util::Status s = next(&body, &last); !s.ok()) return s;
    }
  }
  Answer(code, content_type, std::move(body));
  AddHeaders(headers);
  if (!last) next_piece_ = std::move(next);
  return {};
}

void Context::AddHeaders(const httplib::Headers& headers) {
  for (const auto& [name, value] : headers) {
    // cpp-httplib writes the body's own length; a second one would break
    // the answer. The content type is the one given above.
    if (EqualsIgnoreCase(name, "Content-Length") || EqualsIgnoreCase(name, "Content-Type")) {
      continue;
    }
    headers_.emplace(name, value);
  }
}

void Context::Finish(httplib::Response& response) {
  response.status = WrittenStatus();
  response.headers = std::move(headers_);
  if (!next_piece_) {
    response.body = std::move(response_body_);
    if (!content_type_.empty()) response.set_header("Content-Type", content_type_);
    return;
  }
  // The pieces go out chunked, framed here: each is made in one buffer
  // behind room for its size line, and goes out with its framing in one
  // write of the socket. cpp-httplib's own chunked writer copied each piece
  // twice into new strings and polled the socket before each. Given a
  // provider without a length, it adds neither a length nor an encoding
  // header, and writes what the provider gives as it is.
  //
  // One call writes every piece: cpp-httplib's own loop would stop asking
  // for pieces once a stop begins, cutting the answer where the engine lets
  // answers under way end.
  struct Pieces {
    std::string piece;
    PieceFn next;
    std::string what;  // the request, for the log
  };
  auto pieces = std::make_shared<Pieces>(Pieces{{}, std::move(next_piece_), request_.method + " " + request_.path});
  pieces->piece.reserve(kSizeRoom + kPieceBytes + kPieceBytes / 8);
  pieces->piece.assign(kSizeRoom, '\0');
  pieces->piece.append(response_body_);
  response_body_.clear();
  response.set_header("Transfer-Encoding", "chunked");
  response.set_content_provider(content_type_, [pieces](size_t /*offset*/, httplib::DataSink& sink) {
    std::string& piece = pieces->piece;
    for (bool last = false; !last;) {
      const size_t from = FrameChunk(&piece);
      if (!sink.write(piece.data() + from, piece.size() - from)) return false;
      piece.resize(kSizeRoom);
      util::Status s;
      // No recovery step runs here any more: what a piece throws ends
      // the answer as a failure does.
      try {
        s = pieces->next(&piece, &last);
      } catch (const std::exception& e) {
        s = util::Status::Error(e.what());
      }
      if (!s.ok()) {
        SPDLOG_ERROR("answer to {} cut: {}", util::Excerpt(pieces->what), s.message());
        return false;
      }
    }
    // The last piece, then the closing chunk, in one write.
    const size_t from = piece.size() > kSizeRoom ? FrameChunk(&piece) : kSizeRoom;
    piece.append("0\r\n\r\n");
    if (!sink.write(piece.data() + from, piece.size() - from)) return false;
    sink.done();
    return true;
  });
}

}  // namespace http
