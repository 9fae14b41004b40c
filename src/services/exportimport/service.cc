#include "services/exportimport/service.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include <spdlog/spdlog.h>

#include "models/contact_info.h"
#include "models/json_codec.h"
#include "services/exportimport/types.h"
#include "services/exportimport/vcard/convert.h"
#include "services/exportimport/vcard/reader.h"
#include "services/exportimport/vcard/writer.h"
#include "tools/db/helpers.h"
#include "tools/helper/identity.h"

namespace exportimport {
namespace {

// Writes `bytes` to `path`, creating it (0644 less the umask) or replacing
// its content. A symbolic link at that name is refused, not followed: the
// name is predictable and the folder belongs to the user.
bool WriteFileNoFollow(const std::string& path, const std::string& bytes, std::string* error) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = "open " + path + ": " + std::strerror(errno);
    return false;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = "write " + path + ": " + std::strerror(errno);
      close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  if (close(fd) != 0) {
    *error = "close " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// Reads `fd` to its end into `out`; false with the reason on a read error.
bool ReadAll(int fd, std::string* out, std::string* error) {
  char buf[64 * 1024];
  while (true) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = std::strerror(errno);
      return false;
    }
    out->append(buf, static_cast<size_t>(n));
  }
}

db::Sql ContactsByIds(const std::vector<uint64_t>& ids, const std::string& user_id) {
  db::Sql sql;
  if (ids.empty()) {
    sql.text = "1 = 0 AND user_id = ?";  // an empty id list selects nothing
  } else {
    sql.text = "id IN (";
    for (size_t i = 0; i < ids.size(); ++i) {
      sql.text += i ? ",?" : "?";
      sql.args.push_back(static_cast<int64_t>(ids[i]));
    }
    sql.text += ") AND user_id = ?";
  }
  sql.args.push_back(user_id);
  return sql;
}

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
  std::string error = models::DecodeJsonBody(c.Body(), &req);
  if (!error.empty()) {
    c.AbortWithError(400, error);
    SPDLOG_ERROR("json decode body failed: {}", error);
    return;
  }
  if (req.Type.value != models::kExportImportVcard.value) {
    c.AbortWithError(400, "parser not supported");
    return;
  }
  std::string user_id = helper::GetUserId(c);
  if (!helper::IsSafeUserId(user_id)) {
    c.AbortWithError(400, "invalid user id");
    return;
  }
  std::vector<models::ContactInfo> rows;
  util::Status s = db::Find(db_, db::Query{ContactsByIds(req.ContactIds, user_id), "", -1}, &rows);
  if (!s.ok()) {
    SPDLOG_ERROR("query contacts by ids failed: {}", s.message());
    c.AbortWithError(500, s.message());
    return;
  }
  std::vector<vcard::Contact> contacts;
  contacts.reserve(rows.size());
  for (auto& r : rows) contacts.push_back(vcard::Contact{std::move(r.Name), std::move(r.Phones.items)});
  std::string bytes;
  vcard::AppendVcard(contacts, bytes);
  std::string name = ExportFileName(user_id);

  if (!req.NetdiskPath.empty()) {
    std::string folder = helper::GetRealPath(user_id, req.NetdiskPath, home_root_);
    std::string path = folder + "/" + name;
    SPDLOG_INFO("write contact file to {}", path);
    if (!WriteFileNoFollow(path, bytes, &error)) {
      c.AbortWithError(400, error);
      return;
    }
    c.Status(200);
    return;
  }
  c.Data(200, "application/octet-stream", std::move(bytes), {{"Content-Disposition", "attachment; filename=" + name}});
}

void ExportImportService::hdlParse(http::Context& c) {
  const http::MultipartForm* form = nullptr;
  util::Status fs = c.MultipartForm(&form);
  if (!fs.ok()) {
    SPDLOG_ERROR("json decode body failed: {}", fs.message());
    c.AbortWithError(502, fs.message());
    return;
  }
  ImportContactReq req;
  req.Type = form->Value("type");
  req.NetdiskPath = form->Value("netdiskPath");
  const http::FormPart* file = form->File("file");
  if (file == nullptr && req.NetdiskPath.empty()) {
    c.AbortWithError(400, "参数不正确");
    return;
  }
  std::string user_id = helper::GetUserId(c);

  // The vCard text: the uploaded part (it wins over a path), or a file of
  // the user's home folder.
  int disk_fd = -1;  // the opened home file; closed when the handler ends
  struct Closer {
    int& fd;
    ~Closer() {
      if (fd >= 0) close(fd);
    }
  } closer{disk_fd};
  std::string disk_path;
  std::string from_disk;
  std::string_view text;
  if (file != nullptr) {
    text = file->content;
  } else {
    if (!helper::IsSafeUserId(user_id)) {
      c.AbortWithError(403, "路径不正确");
      return;
    }
    helper::CheckedPath checked = helper::CheckRealFilePath(user_id, req.NetdiskPath, home_root_);
    if (!checked.inside) {
      c.AbortWithError(403, "路径不正确");
      return;
    }
    SPDLOG_INFO("Read {} content!", checked.path);
    disk_fd = open(checked.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (disk_fd < 0) {
      c.AbortWithError(400, "open " + checked.path + ": " + std::strerror(errno));
      return;
    }
    disk_path = checked.path;
  }

  if (req.Type.value == models::kExportImportExcel.value) {
    c.AbortWithStatus(501);
    return;
  }
  if (req.Type.value != models::kExportImportVcard.value) {
    std::string err = "parser not found: " + req.Type.value;
    SPDLOG_ERROR("{}", err);
    c.AbortWithError(400, err);
    return;
  }
  vcard::ParseResult parsed;
  if (disk_fd >= 0) {
    // The file is read only now, as part of the parse: a read error (the
    // path names a folder, say) is a failed parse.
    std::string error;
    if (ReadAll(disk_fd, &from_disk, &error)) {
      text = from_disk;
    } else {
      parsed.error = "read " + disk_path + ": " + error;
    }
  }
  if (parsed.ok()) parsed = vcard::parseVcard(text);
  if (!parsed.ok()) {
    SPDLOG_ERROR("parse vcard data failed: {}", parsed.error);
    c.AbortWithError(500, parsed.error);
    return;
  }
  std::vector<ImportContactRes> out;
  out.reserve(parsed.cards.size());
  for (const auto& card : parsed.cards) {
    vcard::Contact contact = vcard::vcard2contact(card);
    ImportContactRes r;
    r.Name = std::move(contact.name);
    r.Phones.items = std::move(contact.phones);
    out.push_back(std::move(r));
  }
  c.JSON(200, models::ToJsonArray(out));
}

}  // namespace exportimport
