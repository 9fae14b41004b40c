/*
 * Sets a write-ahead log aside under a new name and later lists and describes such logs. The name
 * itself records when this happened: SetAsideLog writes the seconds and, if needed, a count into
 * it, and Stamp reads them back, to sort the list and to date the description. Writer and reader
 * must therefore agree on the format.
 */
#include "tools/db/set_aside_log.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "tools/db/log_owner.h"

namespace db {
namespace {

namespace fs = std::filesystem;

// SetAsideLog builds its names from the path it is given, so a log is found again only when that
// path is the database path plus "-wal".
constexpr const char* kMark = "-wal.set-aside-";

// Renames `from` to `to` unless `to` exists; errno tells why not.
bool RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // These two are taken to mean that the flag is not supported; other errors, EEXIST above all, go
  // back to the caller, which tries its next name on EEXIST.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: a second name first, which is refused
  // when taken, then the first name goes.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

// The seconds and the count in a set-aside name, for ordering.
std::pair<long long, long long> Stamp(const std::string& aside) {
  const size_t at = aside.rfind(kMark);
  long long seconds = 0, n = 0;
  // Without a count, n stays 0, so "...-1700000000" gives {1700000000, 0} and sorts before
  // "...-1700000000-2". Compared as text, "-10" would come before "-2".
  if (at != std::string::npos) std::sscanf(aside.c_str() + at + std::strlen(kMark), "%lld-%lld", &seconds, &n);
  return {seconds, n};
}

}  // namespace

util::StatusOr<std::string> SetAsideLog(const std::string& wal) {
  const std::string base = wal + ".set-aside-" + std::to_string(std::time(nullptr));
  // The time is read once, so further logs of the same second get "-2", "-3" and so on up to
  // "-999".
  for (int n = 1; n < 1000; ++n) {
    const std::string aside = n == 1 ? base : base + "-" + std::to_string(n);
    if (RenameNoReplace(wal, aside)) return aside;
    if (errno != EEXIST) return util::Status::Error("rename " + wal + ": " + std::strerror(errno));
  }
  return util::Status::Error("rename " + wal + ": no free set-aside name");
}

std::vector<std::string> SetAsideLogsOf(const std::string& db_path) {
  const fs::path path(db_path);
  const std::string prefix = path.filename().string() + kMark;
  std::vector<std::string> found;
  std::error_code ec;
  // A folder that cannot be opened sets ec and yields no entries, so the result is an empty list.
  for (const auto& entry : fs::directory_iterator(path.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    const bool record = name.size() > 6 && name.compare(name.size() - 6, 6, ".owner") == 0;
    if (name.rfind(prefix, 0) == 0 && !record) found.push_back(entry.path().string());
  }
  std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) { return Stamp(a) < Stamp(b); });
  return found;
}

std::string DescribeSetAsideLog(const std::string& aside, const std::string& db_path) {
  std::error_code ec;
  const uint64_t bytes = fs::file_size(aside, ec);
  // The log's header gives its page size; each page written follows a
  // 24-byte frame header.
  unsigned char header[32] = {};
  std::ifstream in(aside, std::ios::binary);
  in.read(reinterpret_cast<char*>(header), sizeof header);
  uint64_t page = (uint64_t{header[8]} << 24) | (uint64_t{header[9]} << 16) | (uint64_t{header[10]} << 8) | header[11];
  if (page == 1) page = 65536;  // how the header writes the largest size
  // With 4096-byte pages, 8272 bytes give (8272 - 32) / 4120 = 2 pages; a partial last frame is
  // rounded away. A short read or a page size below 512 gives 0.
  const uint64_t pages = !ec && in && page >= 512 && bytes > 32 ? (bytes - 32) / (page + 24) : 0;
  const std::time_t when = static_cast<std::time_t>(Stamp(aside).first);
  std::tm local{};
  localtime_r(&when, &local);
  char at[32];
  std::strftime(at, sizeof at, "%Y-%m-%d %H:%M:%S", &local);
  std::string whose = fmt::format("a database file that left {} at {}", db_path, at);
  if (const std::optional<LogOwner> owner = ReadLogOwner(aside + ".owner"); owner && owner->id != FileId{}) {
    const std::string now = FindIn(fs::path(db_path).parent_path().string(), owner->id);
    whose = now.empty() ? fmt::format("{} (inode {}{})", whose, owner->id.ino,
                                      owner->where.empty() ? "" : ", then at " + owner->where)
                        : "the database file now at " + now;
  }
  return fmt::format("{} pages ({:.1f} KiB) written to {}", pages, static_cast<double>(ec ? 0 : bytes) / 1024, whose);
}

}  // namespace db
