#include "http/multipart_form.h"

#include <algorithm>
#include <cctype>
#include <regex>
#include <utility>

namespace http {
namespace {

// A part's first header line may not be longer; longer later lines are
// ignored (std::regex recurses once per character and would overflow the
// stack on a line of some ten thousand bytes).
constexpr size_t kMaxHeaderLine = 8192;
constexpr std::string_view kCrlf = "\r\n";

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

std::string_view TrimSpacesAndTabs(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The boundary named by a multipart Content-Type; empty when there is none.
std::string_view Boundary(std::string_view content_type) {
  const size_t at = content_type.find("boundary=");
  if (at == std::string_view::npos) return {};
  std::string_view boundary = content_type.substr(at + 9);
  if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"') {
    boundary = boundary.substr(1, boundary.size() - 2);
  }
  return boundary;
}

// Reads one header line of a part into `part`; lines of other headers are
// ignored. A lazy name match takes the shortest name that still lets the
// rest of the line match.
void ReadPartHeader(std::string_view line, FormPart& part) {
  if (line.size() > kMaxHeaderLine) return;
  static const std::regex content_disposition(
      R"~(^Content-Disposition:\s*form-data;\s*name="(.*?)"(?:;\s*filename="(.*?)")?(?:;\s*filename\*=\S+)?\s*$)~",
      std::regex_constants::icase);
  constexpr std::string_view kContentType = "content-type:";
  if (StartsWithIgnoreCase(line, kContentType)) {
    part.content_type = TrimSpacesAndTabs(line.substr(kContentType.size()));
    return;
  }
  std::cmatch m;
  if (std::regex_match(line.data(), line.data() + line.size(), m, content_disposition)) {
    const auto view = [](const std::csub_match& s) {
      return s.matched ? std::string_view(s.first, static_cast<size_t>(s.length()))
                       : std::string_view();
    };
    part.name = view(m[1]);
    part.filename = view(m[2]);
  }
}

}  // namespace

util::StatusOr<MultipartForm> MultipartForm::Split(std::string body,
                                                   std::string_view content_type) {
  const util::Status malformed = util::Status::InvalidArgument(kMalformed);
  const std::string_view boundary = Boundary(content_type);
  if (boundary.empty()) return malformed;
  const std::string open = "--" + std::string(boundary) + "\r\n";
  const std::string delimiter = "\r\n--" + std::string(boundary);

  MultipartForm form;
  form.body_ = std::make_unique<const std::string>(std::move(body));
  const std::string_view text = *form.body_;
  size_t at = text.find(open);
  if (at == std::string_view::npos) return malformed;
  at += open.size();
  for (;;) {
    FormPart part;
    for (bool first = true;; first = false) {
      const size_t eol = text.find(kCrlf, at);
      if (eol == std::string_view::npos) return malformed;
      if (first && eol - at > kMaxHeaderLine) return malformed;
      const size_t line_start = at;
      at = eol + kCrlf.size();
      if (eol == line_start) break;  // the empty line ends the headers
      ReadPartHeader(text.substr(line_start, eol - line_start), part);
    }
    const size_t end = text.find(delimiter, at);
    if (end == std::string_view::npos) return malformed;
    part.content = text.substr(at, end - at);
    form.parts_.push_back(part);
    at = end + delimiter.size();
    if (text.compare(at, 2, kCrlf) == 0) {
      at += 2;
      continue;
    }
    if (text.compare(at, 4, "--\r\n") == 0) return form;
    return malformed;
  }
}

const FormPart* MultipartForm::Find(std::string_view name, bool file) const {
  for (const FormPart& part : parts_) {
    if (part.name == name && part.filename.empty() != file) return &part;
  }
  return nullptr;
}

std::string MultipartForm::Value(std::string_view name) const {
  const FormPart* part = Find(name, /*file=*/false);
  return part ? std::string(part->content) : std::string();
}

bool MultipartForm::HasValue(std::string_view name) const {
  return Find(name, /*file=*/false) != nullptr;
}

const FormPart* MultipartForm::File(std::string_view name) const {
  return Find(name, /*file=*/true);
}

}  // namespace http
