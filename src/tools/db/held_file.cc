/*
 * Identifies files by device and inode instead of by path, so a file can be recognised after a
 * rename. HeldFile keeps a descriptor that pins the inode: while it is open, the kernel cannot
 * give the same number to a new file, and the id taken in At() stays good for comparing with
 * IdOf(), FindIn() and OpenHere().
 */
#include "tools/db/held_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>

namespace db {

std::optional<FileId> IdOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

std::string FindIn(const std::string& folder, FileId id) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    struct stat st {};
    // lstat does not follow symbolic links, so a link that points to the file is not taken for one
    // of its names.
    if (::lstat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)} == id) {
      return entry.path().string();
    }
  }
  return "";
}

bool OpenHere(FileId id) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    struct stat st {};
    if (::stat(entry.path().c_str(), &st) != 0 ||
        FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)} != id) {
      continue;
    }
    // A hold (O_PATH) reads and locks nothing.
    std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
    std::string key;
    unsigned long flags = 0;
    while (info >> key && key != "flags:") {}
    // The flags are printed in octal; a descriptor whose flags cannot be read counts as open.
    if (!(info >> std::oct >> flags) || (flags & O_PATH) == 0) return true;
  }
  return false;
}

HeldFile HeldFile::At(const std::string& path) {
  HeldFile h;
  h.fd_ = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  struct stat st {};
  if (h.fd_ >= 0 && ::fstat(h.fd_, &st) == 0) {
    h.id_ = FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  } else if (h.fd_ >= 0) {
    ::close(std::exchange(h.fd_, -1));
  }
  return h;
}

HeldFile::~HeldFile() {
  if (fd_ >= 0) ::close(fd_);
}

// The source is left with -1, so one descriptor is closed once.
HeldFile::HeldFile(HeldFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), id_(other.id_) {}

HeldFile& HeldFile::operator=(HeldFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    id_ = other.id_;
  }
  return *this;
}

bool HeldFile::Removed() const {
  struct stat st {};
  // A hard link elsewhere keeps the count above zero.
  return fd_ >= 0 && ::fstat(fd_, &st) == 0 && st.st_nlink == 0;
}

std::string HeldFile::PathNow() const {
  if (fd_ < 0) return "";
  const std::string link = "/proc/self/fd/" + std::to_string(fd_);
  char buf[PATH_MAX];
  // readlink adds no terminating zero, so the length comes from its result. For a removed file
  // Linux appends " (deleted)" to the old path.
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

}  // namespace db
