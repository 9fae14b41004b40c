#include "tools/helper/paths.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include <spdlog/spdlog.h>

#include "util/excerpt.h"

namespace helper {
namespace {

// realpath(3) of `path` when it exists; otherwise the longest existing
// prefix resolved with the rest appended, so that a link anywhere on the
// way is judged by its target even for a folder that is not there yet.
std::string ResolveExisting(const std::string& path) {
  std::string head = path;
  std::string tail;
  while (true) {
    char buf[PATH_MAX];
    if (realpath(head.c_str(), buf) != nullptr) {
      return tail.empty() ? std::string(buf) : JoinClean(buf, tail);
    }
    size_t slash = head.find_last_of('/');
    if (slash == std::string::npos || head == "/") return path;
    tail = head.substr(slash + 1) + (tail.empty() ? "" : "/" + tail);
    head = slash == 0 ? "/" : head.substr(0, slash);
  }
}

}  // namespace

std::string JoinClean(std::string_view base, std::string_view rel) {
  std::string joined(base);
  joined += '/';
  joined += rel;
  bool absolute = !joined.empty() && joined[0] == '/';
  std::vector<std::string_view> parts;
  std::string_view s(joined);
  size_t i = 0;
  while (i <= s.size()) {
    size_t j = s.find('/', i);
    if (j == std::string_view::npos) j = s.size();
    std::string_view part = s.substr(i, j - i);
    if (part.empty() || part == ".") {
      // skip
    } else if (part == "..") {
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!absolute) parts.push_back(part);
    } else {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out = absolute ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

bool IsSafeUserId(std::string_view uid) {
  return !uid.empty() && uid != "." && uid != ".." && uid.find('/') == std::string_view::npos &&
         uid.find('\0') == std::string_view::npos;
}

std::string GetRealPath(const std::string& uid, const std::string& path, const std::string& root) {
  std::string home = ResolveExisting(JoinClean(root, uid));
  std::string full = ResolveExisting(JoinClean(home, path));
  if (full == home) return home;
  if (full.size() > home.size() && full.compare(0, home.size(), home) == 0 && full[home.size()] == '/') {
    return full;
  }
  SPDLOG_WARN("{} try to visit invalid path[{}]!!!", util::Excerpt(uid), util::Excerpt(full));
  return home;
}

CheckedPath CheckRealFilePath(const std::string& uid, const std::string& path, const std::string& root) {
  // The home folder may itself be a link: compare against where it points.
  std::string base = ResolveExisting(JoinClean(root, uid)) + "/";
  char buf[PATH_MAX];
  if (realpath(JoinClean(base, path).c_str(), buf) == nullptr) {
    SPDLOG_WARN("{} try to read invalid path[{}]!!!", util::Excerpt(uid), "");
    return {"", false};
  }
  std::string resolved(buf);
  return {resolved, resolved.compare(0, base.size(), base) == 0};
}

bool OpenedInsideHome(int fd, const std::string& uid, bool home_itself, const std::string& root) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  char buf[PATH_MAX];
  const ssize_t n = readlink(link.c_str(), buf, sizeof buf);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return false;
  const std::string opened(buf, static_cast<size_t>(n));
  // The home folder may itself be a link: compare against where it points.
  const std::string home = ResolveExisting(JoinClean(root, uid));
  if (opened == home) return home_itself;
  return opened.size() > home.size() && opened.compare(0, home.size(), home) == 0 && opened[home.size()] == '/';
}

}  // namespace helper
