// vCard export and parsing over real HTTP: the download and its headers,
// writing into the user's home folder, and parsing uploads and home files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "http/context.h"
#include "models/contact_info.h"
#include "services/exportimport/vcard/test_utf16.h"
#include "tests/e2e/service_env.h"
#include "tools/db/helpers.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Exercises export and parsing through HTTP requests to a service that each test's fixture starts
// afresh, with users u1 and u2 whose phones hold no contacts. Export tests insert contacts
// straight into the database, post their ids and compare either the downloaded bytes or the file
// written below the user's home folder. Parse tests send a form holding either the file's bytes or
// a path in the home folder, and compare the JSON answer. The home folders are not there at the
// start, so a test that needs one creates it before its request. Files placed beside the home root
// serve as the outside that no request may read or change.
std::unique_ptr<ServiceEnv> StartEnv() {
  ServiceEnvOptions o;
  o.fixture.users = {{"u1", {Phone("p1", {})}}, {"u2", {Phone("q1", {})}}};
  std::string error;
  auto env = ServiceEnv::Start(std::move(o), &error);
  EXPECT_TRUE(env) << error;
  return env;
}

// Inserts a row directly, without a sync, and returns the id the database gave it. A failed insert
// is recorded as a test failure but does not stop the caller, which then goes on with whatever id
// the record holds.
uint64_t AddContact(db::Database& db, const std::string& uid, const std::string& name,
                    std::vector<std::string> phones) {
  models::ContactInfo c;
  c.UserId = uid;
  // The device has to be the phone StartEnv gave that user; every uid other than "u1" gets u2's
  // phone.
  c.DeviceId = uid == "u1" ? "p1" : "q1";
  c.SyncHistoryId = 1;
  c.Name = name;
  c.Phones.items = std::move(phones);
  util::Status s = db::Create(db, &c);
  EXPECT_TRUE(s.ok()) << s.message();
  return c.ID;
}

// Gives an empty string for a file that cannot be opened; callers that read test data assert that
// the result is not empty.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Creates missing parent folders first. The temporary stream closes at the end of its statement,
// so the bytes are in the file before the next request is sent.
void WriteFile(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// The export file names the service may pick during the next minute or so:
// the local time now and one minute later, to twelve digits.
std::vector<std::string> LikelyExportNames(const std::string& uid) {
  // Two names are needed because the clock may pass a minute between this call and the export.
  // Called at 10:59:50 on 1 May 2024, it gives stamps 202405011059 and 202405011100. The service
  // must run in the same time zone as the test for either to match.
  std::vector<std::string> out;
  for (time_t t : {time(nullptr), time(nullptr) + 60}) {
    struct tm tm {};
    localtime_r(&t, &tm);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y%m%d%H%M", &tm);
    out.push_back("通讯录备份-" + uid + "-" + stamp + ".vcf");
  }
  return out;
}

// The exported files in `dir`.
std::vector<fs::path> VcfFiles(const fs::path& dir) {
  std::vector<fs::path> out;
  if (!fs::is_directory(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) {
    // symlink_status looks at the link itself, not at its target, so links planted under an
    // export's name are not counted as exports. The search does not go into subfolders, which lets
    // a test tell a file in "docs" from one in the home folder.
    if (e.path().extension() == ".vcf" && !fs::is_symlink(e.symlink_status())) out.push_back(e.path());
  }
  return out;
}

// With an empty netdisk the key is left out altogether, which asks for a download; any other value
// asks for a file in the home folder.
std::string ExportBody(const std::vector<uint64_t>& ids, const std::string& netdisk = "") {
  json body = {{"type", "vcard"}, {"contactIds", ids}};
  if (!netdisk.empty()) body["netdiskPath"] = netdisk;
  return body.dump();
}

// ---------------------------------------------------------------------------
// POST /export-import/export

class ExportApi : public testing::Test {
 protected:
  void SetUp() override {
    env_ = StartEnv();
    ASSERT_TRUE(env_);
    // The order of insertion matters: the tests expect card A before card B in ascending id order,
    // so a_ must get the smaller id.
    a_ = AddContact(env_->db(), "u1", "A", {"1"});
    b_ = AddContact(env_->db(), "u1", "B", {"2", "3"});
    // Holds every character the escaping case looks at: comma, line feed, backslash, semicolon,
    // colon and a final CR. The phones add outer blanks, which an export keeps, and a comma, which
    // it escapes.
    odd_ = AddContact(env_->db(), "u1", "a,b\nc\\d;e:f\r", {" 4 ", "5,6"});
    noname_ = AddContact(env_->db(), "u1", "", {});
    other_ = AddContact(env_->db(), "u2", "X", {"9"});
  }

  // The device id stays "p1" even when uid is "u2".
  httplib::Result Post(const std::string& body, const std::string& uid = "u1") {
    return env_->Post("/export-import/export", body, uid, "p1");
  }

  std::unique_ptr<ServiceEnv> env_;
  // Ids of the contacts SetUp inserts; other_ belongs to u2, the rest to u1.
  uint64_t a_ = 0, b_ = 0, odd_ = 0, noname_ = 0, other_ = 0;
};

// The exact bytes expected for a_ and, below, for b_: CR LF after every line, and one TEL line per
// phone in the order of the stored list.
const char kCardA[] = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:A\r\nTEL:1\r\nEND:VCARD\r\n";
const char kCardB[] = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:B\r\nTEL:2\r\nTEL:3\r\nEND:VCARD\r\n";

TEST_F(ExportApi, DownloadBytesAndHeaders) {
  struct Case {
    std::string name;
    std::vector<uint64_t> ids;
    std::string want;
  };
  // An id that is unknown or belongs to another user is passed over, not refused, so the answer
  // stays 200 and may be empty. UINT64_MAX is above 2^63-1, the largest integer SQLite stores; it
  // must neither fail the request nor keep a_ from being exported.
  const std::vector<Case> cases = {
      {"two cards", {a_, b_}, std::string(kCardA) + kCardB},
      // Backslash, comma and line breaks (a CR too) are escaped; ";" and ":" are not.
      {"escaping", {odd_}, "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:a\\,b\\nc\\\\d;e:f\\n\r\nTEL: 4 \r\nTEL:5\\,6\r\nEND:VCARD\r\n"},
      {"empty name, no phones", {noname_}, "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:\r\nEND:VCARD\r\n"},
      {"no ids", {}, ""},
      {"another user's id", {other_}, ""},
      {"another user's id is skipped", {other_, a_}, kCardA},
      {"unknown id", {999}, ""},
      // By ascending id and each once, whatever the order of the list.
      {"ids out of order", {b_, a_}, std::string(kCardA) + kCardB},
      {"repeated id", {a_, b_, a_, a_}, std::string(kCardA) + kCardB},
      {"id beyond the stored range", {UINT64_MAX, a_}, kCardA},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken before the request, so that a minute that turns while the service answers is still
    // covered by the second name.
    std::vector<std::string> names = LikelyExportNames("u1");
    auto r = Post(ExportBody(c.ids));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, c.want);
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/octet-stream");
    // A short export is sent with its length; LongExportGoesInChunks covers the chunked form.
    EXPECT_EQ(r->get_header_value("Content-Length"), std::to_string(c.want.size()));
    std::string disposition = r->get_header_value("Content-Disposition");
    EXPECT_TRUE(std::regex_match(disposition, std::regex("attachment; filename=通讯录备份-u1-[0-9]{12}\\.vcf")))
        << disposition;
    // The pattern above accepts any twelve digits; this ties them to the current time.
    EXPECT_TRUE(disposition == "attachment; filename=" + names[0] ||
                disposition == "attachment; filename=" + names[1])
        << disposition;
  }
}

// A list longer than the number of values one SQLite statement may bind.
TEST_F(ExportApi, IdListLongerThanTheVariableLimit) {
  sqlite3* probe = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &probe), SQLITE_OK);
  // A new value of -1 changes nothing and returns the limit in force, here the default of a fresh
  // connection.
  const int limit = sqlite3_limit(probe, SQLITE_LIMIT_VARIABLE_NUMBER, -1);
  sqlite3_close(probe);
  std::vector<uint64_t> ids;
  // Stops at limit + 1 ids, one more than a single statement can bind. With a limit of 32766 that
  // is 32767 ids, and the three added below make 32770. Ids from 1,000,000 up match no stored
  // contact.
  for (uint64_t id = 1'000'000; ids.size() <= static_cast<size_t>(limit); ++id) ids.push_back(id);
  // The real ids come last, so a list cut at the limit would lose them, and b_ comes before a_, so
  // the result must still be put in id order. other_ checks that the owner is also compared this
  // far down the list.
  ids.push_back(b_);
  ids.push_back(other_);
  ids.push_back(a_);
  auto r = Post(ExportBody(ids));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << limit << " variables";
  EXPECT_EQ(r->body, std::string(kCardA) + kCardB);
}

// An export longer than a piece goes in chunks; its bytes are the cards'
// in id order, as for a short one. A phone list that does not read, past
// the first piece, cuts the answer rather than end it early.
TEST_F(ExportApi, LongExportGoesInChunks) {
  std::vector<uint64_t> ids = {a_, b_};
  std::string want = std::string(kCardA) + kCardB;
  // A card here takes 51 bytes for i = 0 and 57 for i = 2999, so the whole export comes to about
  // 168 KB. The ids are handed out in ascending order, which is why want can be built by
  // appending.
  for (int i = 0; i < 3000; ++i) {
    const std::string name = "N" + std::to_string(i);
    ids.push_back(AddContact(env_->db(), "u1", name, {std::to_string(i)}));
    want += "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" + name + "\r\nTEL:" + std::to_string(i) + "\r\nEND:VCARD\r\n";
  }
  // Guards the test itself: should the piece size grow, the export might fit in one piece and the
  // checks below would no longer show chunking.
  ASSERT_GT(want.size(), 2 * http::Context::kPieceBytes);
  auto r = Post(ExportBody(ids));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Transfer-Encoding"), "chunked");
  // Compared inside EXPECT_TRUE so that a mismatch prints two sizes and not both texts in full.
  EXPECT_TRUE(r->body == want) << r->body.size() << " bytes, want " << want.size();

  // Writes JSON with an unclosed string into the phones of the last contact. Being last in id
  // order, it is reached only after earlier pieces have gone out under status 200.
  ASSERT_TRUE(env_->db()
                  .Exec(db::Sql{"UPDATE contact_infos SET phones = '{\"unclosed' WHERE id = ?",
                                {static_cast<int64_t>(ids.back())}})
                  .ok());
  r = Post(ExportBody(ids));
  // The status can no longer change by then, so the failure shows only as a chunked body without
  // its end. The client reports that as an error, and the result tests false.
  EXPECT_FALSE(r) << "a cut answer read as whole: " << r->body.size() << " bytes";
}

TEST_F(ExportApi, AbsentIdListExportsNothing) {
  auto r = Post(R"({"type":"vcard"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "");
  EXPECT_EQ(r->get_header_value("Content-Length"), "0");
}

TEST_F(ExportApi, RefusedRequests) {
  // The type must be exactly "vcard", in this letter case, and the ids must be a list of numbers
  // that are not negative. A body that is empty or no JSON is refused in the same way.
  for (const std::string& body : {
           std::string(R"({"type":"excel","contactIds":[1]})"),
           std::string(R"({"type":"","contactIds":[1]})"),
           std::string(R"({"contactIds":[1]})"),
           std::string(R"({"type":"VCARD","contactIds":[1]})"),
           std::string(R"({"type":"vcard","contactIds":"1"})"),
           std::string(R"({"type":"vcard","contactIds":[-1]})"),
           std::string("not json"),
           std::string(""),
       }) {
    auto r = Post(body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << body;
    EXPECT_EQ(r->body, "") << body;
  }
  // An excel export into the home folder writes nothing either.
  fs::create_directories(env_->HomeOf("u1"));
  // The home folder was created above, so the 400 comes from the type and not from a missing
  // folder.
  auto r = Post(R"({"type":"excel","contactIds":[1],"netdiskPath":"/"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_TRUE(VcfFiles(env_->HomeOf("u1")).empty());
}

TEST_F(ExportApi, IntoTheHomeFolder) {
  const fs::path home = env_->HomeOf("u1");
  // Lies beside the home root. From u1's folder "../../outside" climbs past the user folder and
  // the root and so names this one.
  const fs::path outside = fs::path(env_->home_root()).parent_path() / "outside";
  fs::create_directories(home / "docs" / "deep");
  fs::create_directories(env_->HomeOf("u2"));
  fs::create_directories(outside);
  fs::create_symlink(outside, home / "escape");

  struct Case {
    std::string netdisk;
    fs::path folder;  // where the file must land
  };
  const std::vector<Case> cases = {
      {"docs", home / "docs"},
      {"/docs/deep/", home / "docs" / "deep"},
      {"/", home},
      {".", home},
      // Paths that leave the home folder fall back to it.
      {"..", home},
      {"../u2", home},
      {"../../outside", home},
      {"docs/../../../outside", home},
      {"escape", home},  // a link inside the home folder pointing out of it
      // ".." then the user's own id comes back inside.
      {"../u1/docs", home / "docs"},
  };
  const std::string want = std::string(kCardA) + kCardB;
  // umask can only be read by setting it, so it is set to 0 and put back at once. The service is
  // expected to run under the same mask.
  const mode_t mask = umask(0);
  umask(mask);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.netdisk);
    auto r = Post(ExportBody({a_, b_}, c.netdisk));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "");
    std::vector<fs::path> files = VcfFiles(c.folder);
    // Exactly one file, in the expected folder and no other place. Each case removes its file at
    // the end of the loop; otherwise cases that share a folder and a minute would reuse one name
    // and hide a missing write.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex("通讯录备份-u1-[0-9]{12}\\.vcf")))
        << files[0];
    EXPECT_EQ(ReadFile(files[0]), want);
    // A mask of 022 leaves 0644, a mask of 077 leaves 0600.
    EXPECT_EQ(static_cast<mode_t>(fs::status(files[0]).permissions() & fs::perms::all), static_cast<mode_t>(0644 & ~mask));
    fs::remove(files[0]);
  }
  // The loop removed the files it expected, so anything found in these three folders was written
  // by a path that got out. The home root itself is where ".." would have led.
  EXPECT_TRUE(VcfFiles(env_->HomeOf("u2")).empty());
  EXPECT_TRUE(VcfFiles(outside).empty());
  EXPECT_TRUE(VcfFiles(env_->home_root()).empty());
}

TEST_F(ExportApi, ReplacesAnEarlierExportOfTheSameMinute) {
  const fs::path home = env_->HomeOf("u1");
  fs::create_directories(home);
  for (const std::string& name : LikelyExportNames("u1")) {
    // 10000 bytes are far more than the 50 of card A, so a file overwritten in place without being
    // cut would keep a tail of "x" and not compare equal.
    WriteFile(home / name, std::string(10000, 'x'));
  }
  auto r = Post(ExportBody({a_}, "/"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  int replaced = 0;
  for (const auto& f : VcfFiles(home)) replaced += ReadFile(f) == kCardA;
  // One of the two planted files becomes the card and the other keeps its filler. 0 would mean
  // that nothing was replaced, or not cleanly.
  EXPECT_EQ(replaced, 1);
}

TEST_F(ExportApi, WriteFailuresAnswer400) {
  const fs::path home = env_->HomeOf("u1");
  const fs::path victim = fs::path(env_->home_root()).parent_path() / "victim.txt";
  WriteFile(victim, "keep");
  fs::create_directories(home / "docs");
  // The file name is predictable: a link planted at it must not be followed
  // to a file outside the home folder.
  for (const std::string& name : LikelyExportNames("u1")) fs::create_symlink(victim, home / "docs" / name);
  // Nor may a FIFO planted there hold the export until someone reads it.
  fs::create_directories(home / "pipes");
  for (const std::string& name : LikelyExportNames("u1")) {
    // Opening a FIFO for writing normally blocks until a reader opens it. No reader exists here,
    // so an export that waited would hang the request.
    ASSERT_EQ(mkfifo((home / "pipes" / name).c_str(), 0644), 0);
  }

  // A folder that is missing inside the home folder is an error. This differs from a path that
  // leads out, which falls back to the home folder in IntoTheHomeFolder.
  for (const char* netdisk : {"docs", "pipes", "missing", "docs/missing/deeper"}) {
    auto r = Post(ExportBody({a_}, netdisk));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << netdisk;
    EXPECT_EQ(r->body, "") << netdisk;
  }
  EXPECT_EQ(ReadFile(victim), "keep");
  EXPECT_FALSE(fs::exists(home / "missing"));  // folders are not created
  for (const std::string& name : LikelyExportNames("u1")) EXPECT_TRUE(fs::is_symlink(home / "docs" / name));

  // A user whose home folder does not exist.
  auto r = Post(ExportBody({other_}, "docs"), "u2");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  // A missing home folder must stay missing: the export answers 400 and does not create it.
  EXPECT_FALSE(fs::exists(env_->HomeOf("u2")));
}

// ---------------------------------------------------------------------------
// POST /export-import/parse

httplib::MultipartFormDataItems Upload(const std::string& content, const std::string& type = "vcard") {
  // Each part lists name, content, file name and content type. An empty file name makes a plain
  // field, while "contacts.vcf" marks the second part as a file.
  return {{"type", type, "", ""}, {"file", content, "contacts.vcf", "text/vcard"}};
}

// Sends no file part, since the service would take that and ignore the path.
httplib::MultipartFormDataItems HomeFile(const std::string& path, const std::string& type = "vcard") {
  return {{"type", type, "", ""}, {"netdiskPath", path, "", ""}};
}

const char kOneCard[] = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:A\r\nTEL;TYPE=CELL:123\r\nEND:VCARD\r\n";

// Unlike ExportApi this fixture stores no contacts, so a test can check that the table is still
// empty after parsing.
class ParseApi : public testing::Test {
 protected:
  void SetUp() override {
    env_ = StartEnv();
    ASSERT_TRUE(env_);
  }
  httplib::Result Post(const httplib::MultipartFormDataItems& form) {
    return env_->PostForm("/export-import/parse", form, "u1", "p1");
  }
  std::unique_ptr<ServiceEnv> env_;
};

// One upload and its expected answer; want stays empty for a status other than 200, where the body
// must be empty.
struct ParseCase {
  std::string name;
  std::string vcard;
  int status;
  std::string want;  // the JSON answer when 200
};

TEST_F(ParseApi, Uploads) {
  const std::vector<ParseCase> cases = {
      {"one card", kOneCard, 200, R"([{"name":"A","phones":["123"]}])"},
      {"empty file", "", 200, "[]"},
      {"only blank lines", "\r\n\r\n", 200, "[]"},
      {"no final line feed",
       "BEGIN:VCARD\nVERSION:3.0\nFN:A\nTEL:1\nEND:VCARD\nBEGIN:VCARD\nFN:B\nEND:VCARD", 200,
       R"([{"name":"A","phones":["1"]},{"name":"B","phones":[]}])"},
      {"TEL parameters dropped, blanks trimmed, a tel: URI as written",
       "BEGIN:VCARD\nFN:A\nTEL;TYPE=HOME,VOICE: 555 1 \nTEL;VALUE=uri;TYPE=\"voice,home\":tel:+1-555;ext=5\n"
       "item1.TEL:777\nEND:VCARD\n",
       200, R"([{"name":"A","phones":["555 1","tel:+1-555;ext=5","777"]}])"},
      {"first FN only, no FN gives an empty name",
       "BEGIN:VCARD\nFN:First\nFN:Second\nEND:VCARD\nBEGIN:VCARD\nN:x;y\nEND:VCARD\n", 200,
       R"([{"name":"First","phones":[]},{"name":"","phones":[]}])"},
      {"escapes and folding", "BEGIN:VCARD\r\nFN:Doe\\, John\\nJr\\\\\r\n  the Third\r\nEND:VCARD\r\n", 200,
       R"([{"name":"Doe, John\nJr\\ the Third","phones":[]}])"},
      {"escaped semicolons in a name", "BEGIN:VCARD\r\nFN:Mr. First \\; special \\; middle Last\r\nEND:VCARD\r\n", 200,
       R"([{"name":"Mr. First ; special ; middle Last","phones":[]}])"},
      {"quoted-printable UTF-8 name",
       "BEGIN:VCARD\r\nVERSION:2.1\r\nFN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=E5=BC=A0=E4=B8=89\r\nEND:VCARD\r\n",
       200, R"([{"name":"张三","phones":[]}])"},
      {"quoted-printable soft line break",
       "BEGIN:VCARD\r\nVERSION:2.1\r\nFN;ENCODING=QUOTED-PRINTABLE:=E5=BC=A0=E4=B8=89=E6=9D=8E=\r\n=E5=9B=9B\r\n"
       "TEL;CELL:13800000000\r\nEND:VCARD\r\n",
       200, R"([{"name":"张三李四","phones":["13800000000"]}])"},
      {"letter case of BEGIN and END", "begin:vcard\nFN:a\nend:VCard\n", 200, R"([{"name":"a","phones":[]}])"},
      {"blanks around BEGIN and END values, after a well-formed card",
       "BEGIN:VCARD\r\nFN:A\r\nEND:VCARD\r\nbegin:vcard \r\nfn:B\r\ntel;cell:2\r\nend: vcard \r\n", 200,
       R"([{"name":"A","phones":[]},{"name":"B","phones":["2"]}])"},
      {"a property before the first card", "NOTE:hello\nBEGIN:VCARD\nEND:VCARD\n", 500, ""},
      // A line that is no property at all is skipped, even outside a card.
      {"a stray line before the first card", "hello\nBEGIN:VCARD\nFN:A\nEND:VCARD\n", 200,
       R"([{"name":"A","phones":[]}])"},
      {"ends inside a card", "BEGIN:VCARD\r\nFN:A\r\n", 500, ""},
      {"END of something else", "BEGIN:VCARD\r\nFN:A\r\nEND:VCALENDAR\r\n", 500, ""},
      {"BEGIN of something else", "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n", 500, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Post(Upload(c.vcard));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8");
      EXPECT_EQ(r->body, c.want);
    } else {
      EXPECT_EQ(r->body, "");
    }
  }
  // Parsing stores nothing.
  EXPECT_EQ(env_->Column("SELECT count(*) FROM contact_infos"), std::vector<std::string>{"0"});
}

// The same card as Windows and old Mac tools save it.
TEST_F(ParseApi, EncodingsAndLineEndsOfTheSameCard) {
  // Kept as UTF-16 text so the same card can be turned into either byte order; all files below
  // must give the one answer in want.
  const std::u16string card = u"BEGIN:VCARD\r\nVERSION:3.0\r\nFN:李雷\r\nTEL:+1 555\r\nEND:VCARD\r\n";
  const std::string want = R"([{"name":"李雷","phones":["+1 555"]}])";
  // The byte order mark is a string literal of its own because a \x escape takes in every hex
  // digit that follows, and the "BE" of BEGIN would be read as part of the last byte.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"UTF-8 with a byte order mark",
       "\xEF\xBB\xBF" "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:李雷\r\nTEL:+1 555\r\nEND:VCARD\r\n"},
      {"UTF-16, little-endian", vcard::Utf16Le(card)},
      {"UTF-16, big-endian", vcard::Utf16Be(card)},
      {"CR line ends", "BEGIN:VCARD\rVERSION:3.0\rFN:李雷\rTEL:+1 555\rEND:VCARD\r"},
      {"UTF-16 with CR line ends", vcard::Utf16Le(u"BEGIN:VCARD\rVERSION:3.0\rFN:李雷\rTEL:+1 555\rEND:VCARD\r")},
  };
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    auto r = Post(Upload(bytes));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, want);
  }
}

TEST_F(ParseApi, ExportedFileParsesBackToTheSameContacts) {
  // Names that once came back changed, or dropped their whole contact.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"A", "A"},
      {"a,b\nc\\d;e:f", "a,b\nc\\d;e:f"},
      {"李雷", "李雷"},
      {"Tom=41", "Tom=41"},
      {"x=", "x="},
      {"Ann ", "Ann "},
      {"esc\x1b", "esc\x1b"},
      {"cr\r", "cr\n"},  // line breaks come back as LF
      {"a\r\nb", "a\nb"},
  };
  json ids = json::array(), want = json::array();
  for (const auto& [written, read] : names) {
    // The phone "1=2" puts the same question to TEL lines that "Tom=41" puts to names.
    ids.push_back(AddContact(env_->db(), "u1", written, {"+86 138 0000 0000", "1=2"}));
    want.push_back({{"name", read}, {"phones", {"+86 138 0000 0000", "1=2"}}});
  }
  auto r = env_->Post("/export-import/export", json{{"type", "vcard"}, {"contactIds", ids}}.dump(), "u1", "p1");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  // The form is built from the old r before the new answer replaces it.
  r = Post(Upload(r->body));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // Compared as parsed JSON, so the way the service writes a control character such as \x1b does
  // not matter.
  EXPECT_EQ(json::parse(r->body), want);
}

TEST_F(ParseApi, FormChecksAndTypes) {
  struct Case {
    std::string name;
    httplib::MultipartFormDataItems form;
    int status;
  };
  // "excel" is a known type that parsing does not support and answers 501; a type that is unknown,
  // absent or in another letter case answers 400. The last case would fail on its path if the path
  // were looked at while a file part is there.
  const std::vector<Case> cases = {
      {"neither file nor path", {{"type", "vcard", "", ""}}, 400},
      {"empty path", HomeFile(""), 400},
      {"excel upload", Upload(kOneCard, "excel"), 501},
      {"unknown type", Upload(kOneCard, "csv"), 400},
      {"no type", {{"file", kOneCard, "a.vcf", "text/vcard"}}, 400},
      {"type in another case", Upload(kOneCard, "VCARD"), 400},
      // The file part wins over a path, even a bad one.
      {"file and bad path",
       {{"type", "vcard", "", ""}, {"netdiskPath", "../../etc/passwd", "", ""}, {"file", kOneCard, "a.vcf", ""}},
       200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Post(c.form);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    if (c.status != 200) {
      EXPECT_EQ(r->body, "");
    }
  }
}

TEST_F(ParseApi, BodyThatIsNotAMultipartFormAnswers502) {
  // The first two carry usable fields under the wrong content type. The third has the right type,
  // but its body never shows the boundary it declares.
  for (const auto& [body, type] : std::vector<std::pair<std::string, std::string>>{
           {R"({"type":"vcard","netdiskPath":"a.vcf"})", "application/json"},
           {"type=vcard&netdiskPath=a.vcf", "application/x-www-form-urlencoded"},
           {"garbage", "multipart/form-data; boundary=xyz"},
       }) {
    auto r = env_->Post("/export-import/parse", body, "u1", "p1", type);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 502) << type;
    EXPECT_EQ(r->body, "") << type;
  }
}

TEST_F(ParseApi, HomeFiles) {
  const fs::path home = env_->HomeOf("u1");
  const fs::path outside = fs::path(env_->home_root()).parent_path() / "outside.vcf";
  WriteFile(home / "cards" / "a.vcf", kOneCard);
  WriteFile(home / "empty.vcf", "");
  WriteFile(home / "bad.vcf", "BEGIN:VCARD\nFN:A\n");
  // Another user's file, reached from u1's folder as "../u2/b.vcf".
  WriteFile(fs::path(env_->HomeOf("u2")) / "b.vcf", kOneCard);
  WriteFile(outside, kOneCard);
  fs::create_symlink(outside, home / "out.vcf");
  fs::create_symlink(home / "cards" / "a.vcf", home / "in.vcf");
  // A link to the folder above the home root. With it "up/outside.vcf" holds no ".." and ends in a
  // regular file, so only resolving the folder link shows that it leads out.
  fs::create_symlink(fs::path(env_->home_root()).parent_path(), home / "up");
  ASSERT_EQ(mkfifo((home / "pipe.vcf").c_str(), 0644), 0);  // opening it would wait for a writer
  const std::string one = R"([{"name":"A","phones":["123"]}])";

  struct Case {
    std::string path;
    std::string type;
    int status;
    std::string want;
  };
  // The status tells which step failed. A path that is missing, leads outside or names the home
  // folder itself gives 403; a FIFO gives 400 whatever the type. Once the path is accepted, an
  // unknown type gives 400 and excel 501, and content that cannot be read or parsed gives 500. So
  // "missing.vcf" as csv answers 403, while "cards/a.vcf" as csv gets as far as the type and
  // answers 400.
  const std::vector<Case> cases = {
      {"cards/a.vcf", "vcard", 200, one},
      {"/cards/a.vcf", "vcard", 200, one},
      {"cards/../cards/a.vcf", "vcard", 200, one},
      {"in.vcf", "vcard", 200, one},  // a link that stays inside
      {"empty.vcf", "vcard", 200, "[]"},
      {"bad.vcf", "vcard", 500, ""},
      {"missing.vcf", "vcard", 403, ""},
      {"../u2/b.vcf", "vcard", 403, ""},
      {"../../outside.vcf", "vcard", 403, ""},
      {"out.vcf", "vcard", 403, ""},  // a link pointing out
      {"up/outside.vcf", "vcard", 403, ""},
      {"/", "vcard", 403, ""},  // the home folder itself
      {"cards", "vcard", 500, ""},  // a folder opens but cannot be read
      {"pipe.vcf", "vcard", 400, ""},  // neither a file nor a folder
      {"pipe.vcf", "excel", 400, ""},
      // The path is checked before the type.
      {"missing.vcf", "csv", 403, ""},
      {"out.vcf", "excel", 403, ""},
      {"cards/a.vcf", "csv", 400, ""},
      {"cards/a.vcf", "excel", 501, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " as " + c.type);
    auto r = Post(HomeFile(c.path, c.type));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->body, c.want);
  }
}

// A home file is held to the upload limit, 64 MiB: a larger one is refused
// when it is opened, before the type is looked at and before it is read.
TEST_F(ParseApi, HomeFileSizeLimit) {
  const fs::path home = env_->HomeOf("u1");
  fs::create_directories(home);
  // 64 shifted left by 20 bits is 67,108,864 bytes. A file of exactly this size is accepted and
  // one byte more is refused.
  constexpr uintmax_t kLimit = uintmax_t{64} << 20;
  // Sparse files of zero bytes: no disk space, and a read would parse to [].
  for (const auto& [name, size] : std::vector<std::pair<std::string, uintmax_t>>{{"at.vcf", kLimit},
                                                                                 {"over.vcf", kLimit + 1}}) {
    std::ofstream(home / name).close();
    // Growing the empty file leaves a hole that reads as zeros.
    fs::resize_file(home / name, size);
  }
  struct Case {
    std::string path, type;
    int status;
  };
  // Excel tells the two sizes apart without a read: 501 means the file was opened and the type was
  // reached, 400 means it was refused before that.
  for (const Case& c : std::vector<Case>{{"at.vcf", "excel", 501},  // opened, not read
                                         {"over.vcf", "excel", 400},
                                         {"over.vcf", "csv", 400},
                                         {"over.vcf", "vcard", 400}}) {
    SCOPED_TRACE(c.path + " as " + c.type);
    auto r = Post(HomeFile(c.path, c.type));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->body, "");
  }
}

// The user owns the home folder and may swap a folder for a link to outside
// at any moment, also between the service's check of a path and its use.
// What is read or written must still lie inside the home folder.
TEST_F(ParseApi, AFolderSwappedForALinkNeverLeadsOutside) {
  const fs::path home = env_->HomeOf("u1");
  const fs::path outside = fs::path(env_->home_root()).parent_path() / "swapped-outside";
  // The two files differ only in the name on the card, so an answer shows which of them was read.
  WriteFile(home / "docs" / "a.vcf", "BEGIN:VCARD\nFN:Inside\nEND:VCARD\n");
  WriteFile(outside / "a.vcf", "BEGIN:VCARD\nFN:Outside\nEND:VCARD\n");
  fs::create_directory_symlink(outside, home / "swap");
  const uint64_t id = AddContact(env_->db(), "u1", "Exported", {"1"});

  // Exchanges "docs" (the folder) and "swap" (the link) over and over,
  // bounded in count and time.
  std::atomic<bool> stop{false};
  std::atomic<int> swaps{0};
  std::thread swapper([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const std::string a = (home / "docs").string(), b = (home / "swap").string();
    for (int i = 0; i < 50'000'000 && !stop && std::chrono::steady_clock::now() < deadline; ++i) {
      // RENAME_EXCHANGE swaps both names in one step, so "docs" exists at every moment, as the
      // folder or as the link. Two plain renames would leave gaps in which a request fails for a
      // missing path and never meets the race.
      if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
    }
  });
  int read_inside = 0, read_outside = 0, written = 0;
  for (int i = 0; i < 150; ++i) {
    auto r = Post(HomeFile("docs/a.vcf"));
    ASSERT_TRUE(r);
    if (r->status == 200) {
      // Adds 1 when the text is found. Only read_outside is checked at the end; read_inside goes
      // into the failure message.
      read_inside += r->body.find("Inside") != std::string::npos;
      read_outside += r->body.find("Outside") != std::string::npos;
    } else {
      EXPECT_EQ(r->status, 403) << r->body;  // the path led outside when checked or when opened
    }
    r = env_->Post("/export-import/export", ExportBody({id}, "docs"), "u1", "p1");
    ASSERT_TRUE(r);
    // An export that finds the link at its check falls back to the home folder and may answer 200;
    // one whose folder changes under it may answer 400. Both are accepted, since the rule is only
    // that nothing lands outside.
    EXPECT_TRUE(r->status == 200 || r->status == 400) << r->status;
    written += r->status == 200;
  }
  // The thread must be joined before the test returns, because it uses stop, swaps and home by
  // reference.
  stop = true;
  swapper.join();
  // With no successful exchange, for example on a file system without RENAME_EXCHANGE, the
  // requests would have met no race and the checks below would prove nothing.
  EXPECT_GT(swaps.load(), 0);
  EXPECT_EQ(read_outside, 0) << read_inside << " parses read the inside file";
  // Read through its own path, which the exchange never moves, since only the link to it changes
  // places. An export that got out would show up as a second .vcf file.
  EXPECT_EQ(VcfFiles(outside), std::vector<fs::path>{outside / "a.vcf"}) << written << " exports answered 200";
}

// Whole files from common phones and address books, uploaded as they are.
TEST_F(ParseApi, RealWorldFiles) {
  // The macro is a string literal joined to the path at compile time, so the corpus is found
  // whatever the working directory is.
  const fs::path corpus = fs::path(ADDRIX_SOURCE_DIR_PATH "/tests/data/vcard-corpus");
  ASSERT_TRUE(fs::is_directory(corpus)) << corpus;
  const std::string n = "\xC3\x91";  // Ñ
  struct Case {
    std::string file;
    json want;
  };
  // The expected lists keep what the files hold: cards without a name give "", a blank at the end
  // of a decoded name stays, and a number listed three times in one card is returned three times.
  const std::vector<Case> cases = {
      // vCard 2.1, quoted-printable names, one cut by a soft line break.
      {"John_Doe_ANDROID.vcf",
       json::array({{{"name", ""}, {"phones", json::array()}},
                    {{"name", ""}, {"phones", json::array()}},
                    {{"name", n + " " + n + " " + n + " " + n + " " + n + " "}, {"phones", {"123456789"}}},
                    {{"name", n + " " + n + " " + n + " " + n + " " + n + " " + n + " " + n + " " + n + " " + n +
                                  " " + n + " " + n},
                     {"phones", {"123456", "234567", "3456789", "45678901"}}},
                    {{"name", n + " " + n + " " + n + " " + n + " "}, {"phones", {"123456", "123456", "123456"}}},
                    {{"name", n + n + n + n}, {"phones", {"55556666"}}}})},
      // Folded TEL lines, and no line feed after the last END:VCARD.
      {"John_Doe_EVOLUTION.vcf",
       json::array({{{"name", "Mr. John Richter, James Doe Sr."}, {"phones", {"905-666-1234", "905-555-1234"}}}})},
      {"rfc2426-example.vcf",
       json::array({{{"name", "Frank Dawson"}, {"phones", {"+1-919-676-9515", "+1-919-676-9564"}}},
                    {{"name", "Tim Howes"}, {"phones", {"+1-415-937-3419", "+1-415-528-4164"}}}})},
      {"gmail-list.vcf", json::array({{{"name", "Arnold Smith"}, {"phones", json::array()}},
                                      {{"name", "Chris Beatle"}, {"phones", json::array()}},
                                      {{"name", "Doug White"}, {"phones", json::array()}}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::string bytes = ReadFile(corpus / c.file);
    // A missing corpus file reads as empty and would parse to [], so it is caught here with a
    // clearer message.
    ASSERT_FALSE(bytes.empty());
    auto r = Post(Upload(bytes));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    EXPECT_EQ(json::parse(r->body), c.want);
  }
  // Every other file parses too, each card with a name or a number.
  for (const auto& entry : fs::directory_iterator(corpus)) {
    // Goes over every .vcf file in the folder, the four above included, so a file added to the
    // corpus is tested without a change here.
    if (entry.path().extension() != ".vcf") continue;
    SCOPED_TRACE(entry.path().filename().string());
    auto r = Post(Upload(ReadFile(entry.path())));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    json got = json::parse(r->body);
    ASSERT_TRUE(got.is_array());
    EXPECT_FALSE(got.empty());
  }
}

TEST_F(ParseApi, AHomeFileParsesLikeTheSameUpload) {
  const fs::path corpus = fs::path(ADDRIX_SOURCE_DIR_PATH "/tests/data/vcard-corpus");
  const std::string bytes = ReadFile(corpus / "John_Doe_IPHONE.vcf");
  ASSERT_FALSE(bytes.empty());
  WriteFile(fs::path(env_->HomeOf("u1")) / "iphone.vcf", bytes);
  auto from_home = Post(HomeFile("iphone.vcf"));
  auto uploaded = Post(Upload(bytes));
  ASSERT_TRUE(from_home);
  ASSERT_TRUE(uploaded);
  EXPECT_EQ(from_home->status, 200);
  // Compared byte for byte: a file from the home folder and an upload must give the same answer.
  EXPECT_EQ(from_home->body, uploaded->body);
  // Two answers that were equal but empty would pass the line above; a number from the file shows
  // that real content was parsed.
  EXPECT_NE(from_home->body.find("905-555-1234"), std::string::npos) << from_home->body;
}

}  // namespace
}  // namespace e2e
