/*
 * Checks how MultipartForm splits a body, by what a caller can see of it. Describe flattens the
 * parts into one string, which a table compares for accepted bodies, while refused ones must give
 * the kMalformed status. Separate tests cover a header line far past the length limit and lookups
 * after the form has moved. The bodies spell out each CRLF, because line ends decide where headers
 * and content stop.
 */
#include "http/multipart_form.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace http {
namespace {

constexpr const char* kType = "multipart/form-data; boundary=B";
// The CRLF after x belongs to the delimiter that must come next, not to the content, so appending
// "--B--\r\n" gives a whole form whose one part holds just x.
const std::string kPartA = "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx\r\n";

// The parts as "[name|filename|content type|content]...".
std::string Describe(const MultipartForm& form) {
  // An empty member leaves nothing between its bars, so a field a with content x and no file name
  // or type reads "[a|||x]". A form with a part never gives an empty string, which leaves "" free
  // to mean refusal in the table.
  std::string out;
  for (const FormPart& p : form.Parts()) {
    out += "[" + std::string(p.name) + "|" + std::string(p.filename) + "|" +
           std::string(p.content_type) + "|" + std::string(p.content) + "]";
  }
  return out;
}

// The grammar is cpp-httplib's, so that forms split as they always have;
// `parts` empty means the form is refused.
TEST(MultipartFormTest, SplitsAsCppHttplibParses) {
  // Rows with bytes that a C string would cut at the NUL pass an explicit length: the binary body
  // is 20 bytes and its description 9. The oversized header line is "X: " plus 8190 letters, 8193
  // bytes, one past the limit of 8192. In the row with quotes kept, the name runs to the last
  // quote of the line, so it takes in the foo parameter too.
  struct Case {
    const char* label;
    std::string content_type, body, parts;
  } cases[] = {
      {"one field", kType, kPartA + "--B--\r\n", "[a|||x]"},
      {"two parts", kType,
       kPartA + "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"c.vcf\"\r\n"
                "Content-Type: text/vcard\r\n\r\nBEGIN\r\n--B--\r\n",
       "[a|||x][f|c.vcf|text/vcard|BEGIN]"},
      {"quoted boundary", "multipart/form-data; boundary=\"B\"", kPartA + "--B--\r\n", "[a|||x]"},
      {"preamble and epilogue", kType, "junk--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx"
                                       "\r\n--B--\r\nepilogue\r\n--B\r\n",
       "[a|||x]"},
      {"header names in any case, values trimmed", kType,
       "--B\r\ncontent-disposition: FORM-DATA;name=\"a\"; filename=\"f\"  \r\n"
       "CONTENT-TYPE: \t text/plain \r\n\r\nx\r\n--B--\r\n",
       "[a|f|text/plain|x]"},
      {"other headers ignored", kType,
       "--B\r\nContent-Disposition: form-data; name=\"a\"\r\nContent-Transfer-Encoding: binary\r\n"
       " \r\n\r\nx\r\n--B--\r\n",
       "[a|||x]"},
      {"filename* ignored", kType,
       "--B\r\nContent-Disposition: form-data; name=\"a\"; filename*=UTF-8''x\r\n\r\nx\r\n--B--\r\n",
       "[a|||x]"},
      {"unquoted name ignored", kType,
       "--B\r\nContent-Disposition: form-data; name=a\r\n\r\nx\r\n--B--\r\n", "[|||x]"},
      {"no headers", kType, "--B\r\n\r\nx\r\n--B--\r\n", "[|||x]"},
      {"the last disposition counts", kType,
       "--B\r\nContent-Disposition: form-data; name=\"a\"; filename=\"f\"\r\n"
       "Content-Disposition: form-data; name=\"b\"\r\n\r\nx\r\n--B--\r\n",
       "[b|||x]"},
      {"quotes kept as sent", kType,
       "--B\r\nContent-Disposition: form-data; name=\"a\\\"b\"; foo=\"c\"\r\n\r\nx\r\n--B--\r\n",
       "[a\\\"b\"; foo=\"c|||x]"},
      {"empty content", kType, "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n\r\n--B--\r\n",
       "[a|||]"},
      {"binary content", kType, std::string("--B\r\n\r\n\0\xff\r\n\r\n--B--\r\n", 20),
       std::string("[|||\0\xff\r\n]", 9)},

      {"no boundary", "multipart/form-data", kPartA + "--B--\r\n", ""},
      {"empty boundary", "multipart/form-data; boundary=", kPartA + "--B--\r\n", ""},
      {"boundary with a parameter after it", "multipart/form-data; boundary=B; charset=utf-8",
       kPartA + "--B--\r\n", ""},
      {"empty body", kType, "", ""},
      {"no part", kType, "--B--\r\n", ""},
      {"no line end after the last boundary", kType, kPartA + "--B--", ""},
      {"padding after a boundary", kType, kPartA + "--B  \r\n--B--\r\n", ""},
      {"longer boundary in the content", kType, kPartA + "--BX\r\n--B--\r\n", ""},
      {"truncated content", kType, "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx", ""},
      {"truncated headers", kType, "--B\r\nContent-Disposition: form-data; name=\"a\"", ""},
      {"no last boundary", kType, kPartA, ""},
      {"empty content without its line end", kType,
       "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n--B--\r\n", ""},
      {"first header line over 8 KiB", kType,
       "--B\r\nX: " + std::string(8190, 'h') + "\r\n\r\nx\r\n--B--\r\n", ""},
  };
  // Not const, because each body is moved into Split; a row can be used once.
  for (Case& c : cases) {
    SCOPED_TRACE(c.label);
    util::StatusOr<MultipartForm> form = MultipartForm::Split(std::move(c.body), c.content_type);
    if (c.parts.empty()) {
      ASSERT_FALSE(form.ok());
      EXPECT_EQ(form.status(), util::Status::InvalidArgument(MultipartForm::kMalformed));
      continue;
    }
    // Stops the whole test here, since the next line dereferences the form.
    ASSERT_TRUE(form.ok()) << form.status().ToString();
    EXPECT_EQ(Describe(*form), c.parts);
  }
}

// std::regex recurses per character: a long disposition line must not take
// the stack with it. Later lines that long are ignored.
TEST(MultipartFormTest, IgnoresVeryLongLaterHeaderLines) {
  // As the second header line it is skipped rather than refused, so the part keeps the type a from
  // the first line and has no name.
  const std::string line = "Content-Disposition: form-data; name=\"" + std::string(200000, 'n') + "\"";
  auto form = MultipartForm::Split(
      "--B\r\nContent-Type: a\r\n" + line + "\r\n\r\nx\r\n--B--\r\n", kType);
  ASSERT_TRUE(form.ok());
  EXPECT_EQ(Describe(*form), "[||a|x]");
}

TEST(MultipartFormTest, PartsStayValidWhenTheFormMoves) {
  auto split = MultipartForm::Split(
      kPartA + "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"n\"\r\n\r\nfile\r\n--B--\r\n",
      kType);
  ASSERT_TRUE(split.ok());
  // This move constructs a form and the one below assigns to an existing one. The lookups then
  // read through views made before both moves, so they fail if either moved the bytes.
  MultipartForm form = std::move(split).value();
  MultipartForm moved;
  moved = std::move(form);
  EXPECT_EQ(moved.Value("a"), "x");
  EXPECT_TRUE(moved.HasValue("a"));
  EXPECT_FALSE(moved.HasValue("f"));  // a file is no field
  // The part exists, but as a file, so the field lookup answers as for an unknown name.
  EXPECT_EQ(moved.Value("f"), "");
  ASSERT_NE(moved.File("f"), nullptr);
  EXPECT_EQ(moved.File("f")->content, "file");
  EXPECT_EQ(moved.File("a"), nullptr);
}

}  // namespace
}  // namespace http
