#ifndef ADDRIX_TOOLS_DB_HELD_FILE_H_
#define ADDRIX_TOOLS_DB_HELD_FILE_H_

#include <cstdint>
#include <optional>
#include <string>

namespace db {

// Which file on disk a path names.
struct FileId {
  uint64_t dev = 0;
  uint64_t ino = 0;
  bool operator==(const FileId&) const = default;
};

// The file at `path` now; none when there is none.
std::optional<FileId> IdOf(const std::string& path);

// A name of the file `id` in `folder`; empty when it has none there.
std::string FindIn(const std::string& folder, FileId id);

// Whether this process has the file `id` open (a hold, below, aside). SQLite
// shares one log index among all of a process's connections to one file,
// whatever their paths: a file is opened again only once none is open.
bool OpenHere(FileId id);

// A hold on one file, whatever later happens to its path: it tells whether
// the file is still at the path, and where it went when it is not.
//
// The hold is an O_PATH descriptor. Closing it, unlike closing any other
// descriptor of the file, leaves the process's POSIX locks on the file in
// place, so it never takes SQLite's locks away from its connections.
class HeldFile {
 public:
  HeldFile() = default;
  // A hold on the file at `path` now; empty when there is none.
  static HeldFile At(const std::string& path);
  ~HeldFile();
  HeldFile(HeldFile&& other) noexcept;
  HeldFile& operator=(HeldFile&& other) noexcept;

  bool held() const { return fd_ >= 0; }
  FileId id() const { return id_; }
  // Whether `path` names this file.
  bool IsAt(const std::string& path) const { return held() && IdOf(path) == id_; }
  // Whether the file has no name left (removed, its folder too).
  bool Removed() const;
  // Where the file is now, as the kernel knows it; empty when unknown.
  std::string PathNow() const;

 private:
  int fd_ = -1;
  FileId id_;
};

}  // namespace db

#endif  // ADDRIX_TOOLS_DB_HELD_FILE_H_
