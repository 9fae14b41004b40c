// Text that comes with a request (an uploaded file, a form value, a path, a
// query) reaches the access log's error field and the service's log lines
// only as an excerpt: cut to a short prefix and with control bytes escaped.
// The answers stay what they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "http/access_log.h"
#include "tests/e2e/service_env.h"
#include "util/excerpt.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// A complete card, so the case with the 1 MB type is refused for its type and not for its content.
const char kOneCard[] = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:A\r\nTEL:1\r\nEND:VCARD\r\n";

httplib::MultipartFormDataItems Upload(const std::string& content, const std::string& type = "vcard") {
  return {{"type", type, "", ""}, {"file", content, "contacts.vcf", "text/vcard"}};
}

std::string ExportBody(const std::string& netdisk) {
  return nlohmann::json{{"type", "vcard"}, {"contactIds", nlohmann::json::array()}, {"netdiskPath", netdisk}}
      .dump();
}

// Text after the last line break is dropped: "a\nb" gives just "a". A line still being written is
// therefore not counted.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    out.push_back(text.substr(at, end - at));
  }
  return out;
}

// The loop variable is unsigned because the log lines hold UTF-8 file names; as signed chars,
// their bytes would be negative and count as control bytes. A tab counts too.
bool HoldsControlByte(const std::string& line) {
  for (unsigned char c : line) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

TEST(RequestTextInLogs, ComesAsAnExcerpt) {
  ServiceEnvOptions o;
  o.capture_logs = true;
  o.fixture.users = {{"u1", {Phone("p1", {})}}};
  std::string error;
  auto env = ServiceEnv::Start(std::move(o), &error);
  ASSERT_TRUE(env) << error;
  const fs::path home = env->HomeOf("u1");
  fs::create_directories(home);
  // canonical needs an existing path and resolves symlinks; the expected log texts below are built
  // from this resolved form.
  const std::string root = fs::canonical(env->home_root()).string();
  const std::string home_path = root + "/u1";
  const std::string evil_name = "evil\x1b[2J.vcf";
  // The content fails to parse with a short error, so in the case using this file it is the name
  // in the "Read" line that needs escaping.
  std::ofstream(home / evil_name) << "X:y\n";

  // Never created, so the export into it fails on open.
  const std::string long_folder = home_path + "/docs/\x1b" + std::string(300, 'm') + "/deeper";
  // send is a callable so that the request goes out inside the loop, after the log lines so far
  // have been counted.
  struct Case {
    const char* what;
    std::function<httplib::Result()> send;
    int status;
    // The start of the access-log line's error field (as the error text,
    // before the access log escapes it), and the starts of the service's
    // log lines, in order. Each start runs past the request text.
    std::string error_starts;
    // An empty list means the service must log nothing, while an empty error_starts skips the
    // error check. In the first case 5 << 20 is 5242880, the length of the text before the colon:
    // 100 bytes are kept and the note gives the full length.
    std::vector<std::string> log_starts;
  } cases[] = {
      {"5 MB one-line upload",
       [&] { return env->PostForm("/export-import/parse", Upload(std::string(5 << 20, 'X') + ":y\n"), "u1", "p1"); },
       500,
       "vcard: expected BEGIN:VCARD, got " + std::string(100, 'X') + "...[cut, 5242880 bytes]",
       {"parse vcard data failed: vcard: expected BEGIN:VCARD, got " + std::string(100, 'X') +
        "...[cut, 5242880 bytes]"}},
      {"terminal escapes in an uploaded card",
       [&] { return env->PostForm("/export-import/parse", Upload("BEGIN:VCARD\r\nEND:\x1b]0;pwned\x07\r\n"), "u1", "p1"); },
       500, R"(vcard: invalid END value: \x1b]0;pwned\x07)",
       {R"(parse vcard data failed: vcard: invalid END value: \x1b]0;pwned\x07)"}},
      {"1 MB form type",
       [&] { return env->PostForm("/export-import/parse", Upload(kOneCard, std::string(1 << 20, 'T')), "u1", "p1"); },
       400, "parser not found: " + std::string(100, 'T') + "...[cut, 1048576 bytes]",
       {"parser not found: " + std::string(100, 'T') + "...[cut, 1048576 bytes]"}},
      {"a home file whose name holds an escape",
       [&] {
         // The file is found and read before parsing fails, hence two log lines: the escaped path
         // first, then the parse error.
         return env->PostForm("/export-import/parse", {{"type", "vcard", "", ""}, {"netdiskPath", evil_name, "", ""}},
                              "u1", "p1");
       },
       500, "vcard: expected BEGIN:VCARD, got X",
       {"Read " + util::Excerpt(home_path + "/" + evil_name) + " content!",
        "parse vcard data failed: vcard: expected BEGIN:VCARD, got X"}},
      {"export to a long path that leaves the home folder",
       [&] { return env->Post("/export-import/export", ExportBody("../\x1b[2J" + std::string(300, 'd')), "u1", "p1"); },
       200, "",
       {"u1 try to visit invalid path[" + util::Excerpt(root + "/\x1b[2J" + std::string(300, 'd')) + "]!!!",
        "write contact file to " + home_path + "/通讯录备份-u1-"}},
      {"export to a long folder that is not there",
       [&] {
         // This path stays inside the home folder, so no "invalid path" line comes first and the
         // missing folder gives 400. The case above climbs out with "../", is logged as invalid,
         // and still answers 200 because the file is written to the home folder instead.
         return env->Post("/export-import/export", ExportBody("docs/\x1b" + std::string(300, 'm') + "/deeper"), "u1",
                          "p1");
       },
       400, "open " + util::Excerpt(long_folder) + "/通讯录备份-u1-",
       {"write contact file to " + util::Excerpt(long_folder) + "/通讯录备份-u1-"}},
      {"a long backup id",
       [&] { return env->Get("/history/d/" + std::string(301, 'x'), "u1", "p1"); },
       400, "strconv.Atoi: parsing \"" + std::string(100, 'x') + "...[cut, 301 bytes]\": invalid syntax", {}},
      {"sorting by a long column name",
       [&] { return env->Get("/history/list?sort=" + std::string(300, 'c'), "u1", "p1"); },
       400, "unknown column \"" + std::string(100, 'c') + "...[cut, 300 bytes]\"", {}},
      {"a filter operator holding an escape",
       [&] { return env->Get("/history/list?filters=%5B%5B%22id%22%2C%22%5Cu001b%5B2J%22%2C1%5D%5D", "u1", "p1"); },
       400, R"(unsupported filter operator "\x1b[2J")", {}},
      {"a filter connector holding a line break",
       [&] {
         // Decodes to [["id","=",1],["or\nx"],["id","=",2]], where JSON turns \n into a real line
         // break. The error shows OR\nX with a small n: the connector is upper-cased first and
         // escaped afterwards.
         return env->Get("/history/list?filters=%5B%5B%22id%22%2C%22%3D%22%2C1%5D%2C%5B%22or%5Cnx%22%5D%2C%5B%22id%22%2C%22%3D%22%2C2%5D%5D",
                         "u1", "p1");
       },
       400, R"(unsupported filter connector "OR\nX")", {}},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases share one service and its logs keep growing, so the counts taken here separate
    // this request's lines from earlier ones.
    const size_t access_before = Lines(env->AccessLog()).size();
    const size_t log_before = env->ServiceLog().size();
    httplib::Result r = c.send();
    // The result is empty when no response arrived, and must not be dereferenced then.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->body, "");

    const std::vector<std::string> access = Lines(env->AccessLog());
    // A raw line break from the request would split the entry and raise the count. Stopping here
    // also keeps back() off an empty vector.
    ASSERT_EQ(access.size(), access_before + 1);
    const std::string& line = access.back();
    // Leaves room for the 100-byte excerpts but not for the uncut text of the megabyte cases. The
    // failure message is cut as well, so a failing case does not print megabytes.
    EXPECT_LT(line.size(), 700u) << line.substr(0, 700);
    EXPECT_FALSE(HoldsControlByte(line)) << line.substr(0, 700);
    if (!c.error_starts.empty()) {
      // The expected text goes through the same escaping as the log, and is searched for because
      // other fields come before it in the line.
      const std::string field = " | Error #01: " + http::EscapeForLog(c.error_starts);
      EXPECT_NE(line.find(field), std::string::npos) << field << "\n" << line.substr(0, 700);
    }

    std::vector<std::string> logged = env->ServiceLog();
    logged.erase(logged.begin(), logged.begin() + static_cast<std::ptrdiff_t>(log_before));
    // Must stop on a mismatch, since the loop below uses the same index for both lists.
    ASSERT_EQ(logged.size(), c.log_starts.size());
    for (size_t i = 0; i < logged.size(); ++i) {
      // rfind with position 0 tries just the start of the line, so this is a prefix test; whatever
      // follows, such as the rest of a backup file name, is left open.
      EXPECT_EQ(logged[i].rfind(c.log_starts[i], 0), 0u) << c.log_starts[i] << "\n" << logged[i].substr(0, 700);
      EXPECT_LT(logged[i].size(), 700u) << logged[i].substr(0, 700);
      EXPECT_FALSE(HoldsControlByte(logged[i])) << logged[i].substr(0, 700);
    }
  }
}

}  // namespace
}  // namespace e2e
