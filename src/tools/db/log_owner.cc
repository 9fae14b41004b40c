/*
 * Keeps a small text record beside a write-ahead log that ties the log to one database file, and
 * settles at open whether the log found there may be used. ClaimLog reads the record, moves a log
 * recorded for a different file out of the way, then writes a record for the file being opened.
 * The order matters: until the new record replaces the old one, a crash leaves the old owner on
 * record, so the next claim still recognises a foreign log.
 */
#include "tools/db/log_owner.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <spdlog/spdlog.h>

#include "tools/db/set_aside_log.h"

namespace db {
namespace {

util::Status Errno(const std::string& what) { return util::Status::Error(what + ": " + std::strerror(errno)); }

// Writes all of `text` to `path` and makes it durable.
util::Status WriteDurably(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Errno("open " + path);
  size_t done = 0;
  while (done < text.size()) {
    // One call may take only part of the text: if 12 of 30 bytes go out, the next starts at offset
    // 12 with 18 left.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The status is built before close, which may overwrite errno.
      util::Status s = Errno("write " + path);
      ::close(fd);
      return s;
    }
    done += static_cast<size_t>(n);
  }
  util::Status s = ::fsync(fd) == 0 ? util::Status() : Errno("fsync " + path);
  ::close(fd);
  return s;
}

}  // namespace

std::optional<LogOwner> ReadLogOwner(const std::string& record) {
  std::ifstream in(record);
  if (!in) return std::nullopt;
  LogOwner owner;
  std::string line;
  std::getline(in, line);
  std::istringstream fields(line);
  // An empty or garbled first line yields the id {0, 0} rather than nullopt, so ClaimLog treats
  // the log as foreign instead of adopting it.
  if (!(fields >> owner.id.dev >> owner.id.ino)) return LogOwner{};
  // Reads the whole line, so a path with spaces survives.
  std::getline(in, owner.where);
  return owner;
}

util::Status WriteLogOwner(const std::string& record, const LogOwner& owner) {
  const std::string next = record + ".next";
  // Device 2049, inode 77 and path /d/a.db become "2049 77", then "/d/a.db" on the second line.
  const std::string text = std::to_string(owner.id.dev) + " " + std::to_string(owner.id.ino) + "\n" + owner.where + "\n";
  if (util::Status s = WriteDurably(next, text); !s.ok()) {
    ::unlink(next.c_str());
    return s;
  }
  if (::rename(next.c_str(), record.c_str()) != 0) {
    util::Status s = Errno("rename " + next);
    ::unlink(next.c_str());
    return s;
  }
  // The rename itself is durable once the folder is.
  const std::string folder = std::filesystem::path(record).parent_path().string();
  // A bare file name has an empty parent path, which means the current directory.
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return Errno("open " + folder);
  util::Status s = ::fsync(dir) == 0 ? util::Status() : Errno("fsync " + folder);
  ::close(dir);
  return s;
}

util::Status ClaimLog(const std::string& db_path, FileId file) {
  const std::string wal = db_path + "-wal";
  const std::string record = wal + ".owner";
  const std::optional<LogOwner> owner = ReadLogOwner(record);
  if (owner && owner->id == file) return util::Status();
  // With no record, or no log to move, control falls through to the final write.
  if (owner && IdOf(wal)) {
    const std::string folder = std::filesystem::path(db_path).parent_path().string();
    const std::string now = owner->id == FileId{} ? "" : FindIn(folder, owner->id);
    const std::string whose = now.empty()
        ? "a database file that left " + db_path + " and is no longer in " + folder
        : "the database file now at " + now;
    std::string fate;
    // RENAME_NOREPLACE makes the rename fail if the owner already has a log there, and this one is
    // then set aside.
    if (!now.empty() && now != db_path &&
        ::renameat2(AT_FDCWD, wal.c_str(), AT_FDCWD, (now + "-wal").c_str(), RENAME_NOREPLACE) == 0) {
      fate = "it is put beside that file as " + now + "-wal, and read into it when the file is next opened";
    } else {
      util::StatusOr<std::string> aside = SetAsideLog(wal);
      if (!aside.ok()) {
        SPDLOG_ERROR("{} belongs to {}, and cannot leave the path: {}", wal, whose, aside.status().message());
        return aside.status();
      }
      // Best effort: without it the log is still named, its owner unknown.
      static_cast<void>(WriteLogOwner(*aside + ".owner", LogOwner{owner->id, now}));
      fate = "it is set aside as " + *aside;
    }
    ::unlink((db_path + "-shm").c_str());  // that log's index
    SPDLOG_ERROR("{} belongs to {}, not to the file at that path: {}", wal, whose, fate);
  }
  return WriteLogOwner(record, LogOwner{file, db_path});
}

}  // namespace db
