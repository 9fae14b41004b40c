#include "services/exportimport/service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <ctime>
#include <string_view>
#include <utility>

#include <spdlog/spdlog.h>

#include "models/contact_info.h"
#include "models/json_codec.h"
#include "models/json_text.h"
#include "services/exportimport/types.h"
#include "services/exportimport/vcard/reader.h"
#include "services/exportimport/vcard/writer.h"
#include "tools/db/helpers.h"
#include "tools/helper/identity.h"
#include "util/excerpt.h"
#include "util/status_or.h"

namespace exportimport {
namespace {

// A home file is held to the same limit as an upload.
constexpr size_t kMaxHomeFileBytes = http::Engine::kDefaultMaxBodyBytes;

// Every expected failure of the two routes, by the step that failed. This is
// the one place that decides what each answers; the codes of the statuses do
// not, because the routes keep the answers they have always given (a form
// that does not read answers 502, a database failure 500, a malformed vCard
// 500).
enum class Failure {
  kExportBody,   // the JSON body does not decode
  kExportType,   // a type other than "vcard"
  kExportUser,   // a user id that can name no home folder
  kExportQuery,  // loading the contacts
  kExportWrite,  // writing into the home folder
  kParseForm,    // the multipart form does not read
  kParseArgs,    // neither a file part nor a path
  kParsePath,    // a path that is unsafe, unresolvable or outside the home folder
  kParseOpen,    // the home file does not open, is over the size limit or is a pipe, socket or device
  kParseType,    // a type other than "vcard" and "excel"
  kParseVcard,   // reading the home file, or its vCard text
};

int AnswerFor(Failure f) {
  switch (f) {
    case Failure::kExportBody: return 400;
    case Failure::kExportType: return 400;
    case Failure::kExportUser: return 400;
    case Failure::kExportQuery: return 500;
    case Failure::kExportWrite: return 400;
    case Failure::kParseForm: return 502;
    case Failure::kParseArgs: return 400;
    case Failure::kParsePath: return 403;
    case Failure::kParseOpen: return 400;
    case Failure::kParseType: return 400;
    case Failure::kParseVcard: return 500;
  }
  return 500;
}

// Answers the failure with an empty body and its message attached.
void Fail(http::Context& c, Failure f, const util::Status& s) { c.AbortWithError(AnswerFor(f), s.message()); }

// A file of the home folder as log lines and error texts name it: the
// folder is the user's text (a path from the request, or names the user
// gave), so it comes as an excerpt; the name, when given, is the export's.
std::string ShownPath(const std::string& folder, const std::string& name = "") {
  return util::Excerpt(folder) + (name.empty() ? "" : "/" + name);
}

util::Status ErrnoStatus(const std::string& what) {
  return util::Status::Internal(what + ": " + std::strerror(errno));
}

// A file descriptor closed when this goes away; -1 when none.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now, reporting what close(2) reports.
  bool Close() {
    int fd = fd_;
    fd_ = -1;
    return close(fd) == 0;
  }

 private:
  int fd_;
};

// Writes `bytes` as the file `name` of the home folder `folder` (from
// GetRealPath), creating it (0644 less the umask) or replacing its content.
// The folder is opened and checked where it really leads, and the file is
// opened through that descriptor, so a folder swapped for a link after the
// check cannot lead the write out of the home folder. A link at the file's
// own name is refused, not followed, as is anything there but a file: the
// name is predictable and the folder belongs to the user. Errors name the
// file as ShownPath does.
util::Status WriteHomeFile(const std::string& uid, const std::string& folder, const std::string& name,
                           std::string_view bytes, const std::string& root) {
  const std::string shown = ShownPath(folder, name);
  Fd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return ErrnoStatus("open " + shown);
  if (!helper::OpenedInsideHome(dir.get(), uid, /*home_itself=*/true, root)) {
    return util::Status::PermissionDenied("open " + shown + ": the folder is no longer inside the home folder");
  }
  // O_NONBLOCK: a FIFO planted at the name fails (no reader) instead of
  // holding the export until something reads it.
  Fd file(openat(dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
  if (!file.valid()) return ErrnoStatus("open " + shown);
  struct stat st {};
  if (fstat(file.get(), &st) != 0) return ErrnoStatus("stat " + shown);
  if (!S_ISREG(st.st_mode)) return util::Status::InvalidArgument("open " + shown + ": not a regular file");
  while (!bytes.empty()) {
    ssize_t n = write(file.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrnoStatus("write " + shown);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  if (!file.Close()) return ErrnoStatus("close " + shown);
  return util::Status::OK();
}

// Reads `fd` to its end; more than `limit` bytes is an error. `expected`,
// the size the file had when opened, is reserved at once.
util::StatusOr<std::string> ReadAll(int fd, size_t limit, size_t expected) {
  std::string out;
  out.reserve(std::min(expected, limit));
  char buf[64 * 1024];
  while (true) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0) return out;
    if (n < 0) {
      if (errno == EINTR) continue;
      return util::Status::Internal(std::strerror(errno));
    }
    if (out.size() + static_cast<size_t>(n) > limit) {
      return util::Status::ResourceExhausted("larger than " + std::to_string(limit) + " bytes");
    }
    out.append(buf, static_cast<size_t>(n));
  }
}

// The user's contacts among `ids`, by ascending id and each once, as an IN
// list over the primary key has always answered. The ids are sorted and made
// unique here and travel as one JSON array read by json_each: one bound
// value, so the statement's text does not grow with the list and no length
// passes SQLite's variable limit. The CROSS JOIN makes the array the outer
// loop (SQLite keeps the order written for a CROSS JOIN), so each id is one
// primary-key look-up and the rows come in the array's order, with no
// temporary index of the ids and no sort. `+user_id` keeps the look-up on
// the primary key. Only what a card holds is read: name, then phones.
db::Sql ContactsByIds(std::vector<uint64_t> ids, const std::string& user_id) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::string list = "[";
  for (uint64_t id : ids) {
    if (list.size() > 1) list += ',';
    char digits[24];
    // As stored: an id above 2^63-1 reads as a negative one and matches nothing.
    list.append(digits, std::to_chars(digits, digits + sizeof digits, static_cast<int64_t>(id)).ptr);
  }
  list += ']';
  return db::Sql{std::string("SELECT c.`name`, c.`phones` FROM json_each(?) AS ids CROSS JOIN `") +
                     models::ContactInfo::kTable + "` AS c ON c.`id` = ids.value WHERE +c.`user_id` = ?",
                 {std::move(list), user_id}};
}

// The JSON array of the contacts of `text`, as Context::JSON would write the
// array of ImportContactRes, built one card at a time so that no more than
// one contact is held besides the answer.
util::StatusOr<std::string> ContactsJson(std::string_view text) {
  vcard::Reader reader(text);
  vcard::Contact contact;
  ImportContactRes res;
  // The answer is mostly shorter than the cards it comes from (their
  // property names and line ends drop out): room for the text's size is
  // made once. Its pages are touched only as they are written.
  std::string out;
  out.reserve(text.size() + 2);
  out = "[";
  while (reader.Next(&contact)) {
    if (out.size() > 1) out += ',';
    res.Name = std::move(contact.name);
    res.Phones.items = std::move(contact.phones);
    models::AppendJson(&out, res);
    // Hand the buffers back for the next card.
    contact.name = std::move(res.Name);
    contact.phones = std::move(res.Phones.items);
  }
  if (!reader.status().ok()) return reader.status();
  out += ']';
  return out;
}

// The cards of a cursor's (name, phones) rows, written in pieces of about
// http::Context::kPieceBytes.
class CardPieces {
 public:
  explicit CardPieces(std::unique_ptr<db::Cursor> cursor) : cursor_(std::move(cursor)) {}

  // Appends the next cards to `*out`; `*last` is set after the last.
  util::Status Fill(std::string* out, bool* last) {
    const size_t limit = out->size() + http::Context::kPieceBytes;
    while (out->size() < limit) {
      bool has_row = false;
      if (util::Status s = cursor_->Next(&has_row); !s.ok()) return s;
      if (!has_row) {
        *last = true;
        cursor_.reset();  // the connection goes back now
        return {};
      }
      const db::Row& row = cursor_->row();
      vcard::AppendCardHead(row.TextView(0), *out);
      util::Status read = db::ForEachArrayElement(row, 1, [&](std::string_view phone) { vcard::AppendCardPhone(phone, *out); });
      if (!read.ok()) return db::ScanError("phones", read);
      vcard::AppendCardEnd(*out);
    }
    return {};
  }

 private:
  std::unique_ptr<db::Cursor> cursor_;
};

}  // namespace

std::string ExportFileName(const std::string& user_id) {
  time_t now = time(nullptr);
  struct tm tm {};
  localtime_r(&now, &tm);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y%m%d%H%M", &tm);
  return "通讯录备份-" + user_id + "-" + stamp + ".vcf";
}

void ExportImportService::Register(http::RouterGroup group) {
  group.POST("/parse", [this](http::Context& c) { hdlParse(c); });
  group.POST("/export", [this](http::Context& c) { hdlExport(c); });
}

void ExportImportService::hdlExport(http::Context& c) {
  ExportContactReq req;
  util::Status decoded = models::DecodeJsonBody(c.Body(), &req);
  if (!decoded.ok()) {
    Fail(c, Failure::kExportBody, decoded);
    SPDLOG_ERROR("json decode body failed: {}", decoded.message());
    return;
  }
  if (req.Type.value != models::kExportImportVcard.value) {
    Fail(c, Failure::kExportType, util::Status::InvalidArgument("parser not supported"));
    return;
  }
  std::string user_id = helper::GetUserId(c);
  if (!helper::IsSafeUserId(user_id)) {
    Fail(c, Failure::kExportUser, util::Status::InvalidArgument("invalid user id"));
    return;
  }
  // Each card is written straight from its row (name, phones) as the row is
  // read; nothing is kept of the rows.
  auto cursor = db_.OpenCursor(ContactsByIds(std::move(req.ContactIds), user_id));
  if (!cursor.ok()) {
    SPDLOG_ERROR("query contacts by ids failed: {}", cursor.status().message());
    Fail(c, Failure::kExportQuery, cursor.status());
    return;
  }
  std::string name = ExportFileName(user_id);
  if (req.NetdiskPath.empty()) {
    // Downloaded as it is written, in pieces.
    auto cards = std::make_shared<CardPieces>(std::move(cursor).value());
    util::Status s = c.DataInPieces(200, "application/octet-stream",
                                    [cards](std::string* out, bool* last) { return cards->Fill(out, last); },
                                    {{"Content-Disposition", "attachment; filename=" + name}});
    if (!s.ok()) {
      SPDLOG_ERROR("query contacts by ids failed: {}", s.message());
      Fail(c, Failure::kExportQuery, s);
    }
    return;
  }
  // The home file is written only once every card is: a failed read leaves
  // no file half-written.
  std::string bytes;
  util::Status s;
  for (CardPieces cards(std::move(cursor).value()); s.ok();) {
    bool last = false;
    s = cards.Fill(&bytes, &last);
    if (last) break;
  }
  if (!s.ok()) {
    SPDLOG_ERROR("query contacts by ids failed: {}", s.message());
    Fail(c, Failure::kExportQuery, s);
    return;
  }
  std::string folder = helper::GetRealPath(user_id, req.NetdiskPath, home_root_);
  SPDLOG_INFO("write contact file to {}", ShownPath(folder, name));
  s = WriteHomeFile(user_id, folder, name, bytes, home_root_);
  if (!s.ok()) {
    Fail(c, Failure::kExportWrite, s);
    return;
  }
  c.Status(200);
}

void ExportImportService::hdlParse(http::Context& c) {
  const http::MultipartForm* form = nullptr;
  util::Status s = c.MultipartForm(&form);
  if (!s.ok()) {
    SPDLOG_ERROR("json decode body failed: {}", s.message());
    Fail(c, Failure::kParseForm, s);
    return;
  }
  ImportContactReq req;
  req.Type = form->Value("type");
  req.NetdiskPath = form->Value("netdiskPath");
  const http::FormPart* file = form->File("file");
  if (file == nullptr && req.NetdiskPath.empty()) {
    Fail(c, Failure::kParseArgs, util::Status::InvalidArgument("参数不正确"));
    return;
  }
  std::string user_id = helper::GetUserId(c);

  // The vCard text: the uploaded part (it wins over a path), or a file of
  // the user's home folder, opened now and read only once the type is known.
  Fd disk;
  std::string disk_shown;  // the home file as errors name it
  size_t disk_size = 0;    // its size when opened
  std::string_view text;
  if (file != nullptr) {
    text = file->content;
  } else {
    const util::Status bad_path = util::Status::PermissionDenied("路径不正确");
    if (!helper::IsSafeUserId(user_id)) {
      Fail(c, Failure::kParsePath, bad_path);
      return;
    }
    helper::CheckedPath checked = helper::CheckRealFilePath(user_id, req.NetdiskPath, home_root_);
    if (!checked.inside) {
      Fail(c, Failure::kParsePath, bad_path);
      return;
    }
    const std::string shown = ShownPath(checked.path);
    SPDLOG_INFO("Read {} content!", shown);
    // Without O_NONBLOCK, opening a FIFO would wait for a writer, holding
    // the request and its worker for good; it is refused below instead.
    disk = Fd(open(checked.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!disk.valid()) {
      Fail(c, Failure::kParseOpen, ErrnoStatus("open " + shown));
      return;
    }
    // The path was checked by name; a part of it may since have been
    // swapped for a link. What counts is the file that was opened.
    if (!helper::OpenedInsideHome(disk.get(), user_id, /*home_itself=*/false, home_root_)) {
      SPDLOG_WARN("{} try to read invalid path[{}]!!!", util::Excerpt(user_id), shown);
      Fail(c, Failure::kParsePath, bad_path);
      return;
    }
    struct stat st {};
    if (fstat(disk.get(), &st) != 0) {
      Fail(c, Failure::kParseOpen, ErrnoStatus("stat " + shown));
      return;
    }
    if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > kMaxHomeFileBytes) {
      Fail(c, Failure::kParseOpen,
           util::Status::ResourceExhausted("open " + shown + ": larger than " +
                                           std::to_string(kMaxHomeFileBytes) + " bytes"));
      return;
    }
    // A folder opens and fails as a read below; a pipe, socket or device
    // could feed or hold the read without end.
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
      Fail(c, Failure::kParseOpen, util::Status::InvalidArgument("open " + shown + ": not a regular file"));
      return;
    }
    disk_shown = shown;
    if (S_ISREG(st.st_mode)) disk_size = static_cast<size_t>(st.st_size);
  }

  if (req.Type.value == models::kExportImportExcel.value) {
    c.AbortWithStatus(501);
    return;
  }
  if (req.Type.value != models::kExportImportVcard.value) {
    std::string err = "parser not found: " + util::Excerpt(req.Type.value);
    SPDLOG_ERROR("{}", err);
    Fail(c, Failure::kParseType, util::Status::InvalidArgument(err));
    return;
  }
  // The file is read only now, as part of the parse: a read error (the path
  // names a folder, say) is a failed parse. The limit holds again here, as
  // the file may have grown since it was opened.
  util::StatusOr<std::string> from_disk = std::string();
  if (disk.valid()) {
    from_disk = ReadAll(disk.get(), kMaxHomeFileBytes, disk_size);
    if (!from_disk.ok()) {
      s = util::Status::Internal("read " + disk_shown + ": " + from_disk.status().message());
      SPDLOG_ERROR("parse vcard data failed: {}", s.message());
      Fail(c, Failure::kParseVcard, s);
      return;
    }
    text = *from_disk;
  }
  util::StatusOr<std::string> json = ContactsJson(text);
  if (!json.ok()) {
    SPDLOG_ERROR("parse vcard data failed: {}", json.status().message());
    Fail(c, Failure::kParseVcard, json.status());
    return;
  }
  c.Data(200, "application/json; charset=utf-8", std::move(*json));
}

}  // namespace exportimport
