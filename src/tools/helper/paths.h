#ifndef ADDRIX_TOOLS_HELPER_PATHS_H_
#define ADDRIX_TOOLS_HELPER_PATHS_H_

#include <string>
#include <string_view>

namespace helper {

// Root of the users' home folders; the home of user U is this joined with U.
inline constexpr const char* kHomeRoot = "/kwoapp/run/mnt/home";

// Lexical join and clean: repeated separators collapse, "." parts drop, ".."
// removes the part before it, a trailing separator drops. `rel` is taken
// relative to `base` even when it starts with a separator.
std::string JoinClean(std::string_view base, std::string_view rel);

// A user id that can name a home folder: one plain path component (not
// empty, ".", "..", and without "/" or NUL).
bool IsSafeUserId(std::string_view uid);

// A folder inside the user's home folder for a path the user gave. Links are
// resolved where they exist, so a link inside the home folder is judged by
// where it points. A path that leaves the home folder logs a warning and
// falls back to the home folder itself. Never fails. `root` is for tests.
// (The warnings of this file quote user ids and paths as util::Excerpt
// gives them: both come from the request.)
std::string GetRealPath(const std::string& uid, const std::string& path,
                        const std::string& root = kHomeRoot);

// The resolved path of an existing file for a path the user gave, and
// whether it lies inside the user's home folder (the home folder itself does
// not). A path that cannot be resolved gives "" and false, with a warning.
struct CheckedPath {
  std::string path;
  bool inside = false;
};
CheckedPath CheckRealFilePath(const std::string& uid, const std::string& path,
                              const std::string& root = kHomeRoot);

// Whether the file or folder open on `fd` lies inside the user's home folder
// (the home folder itself counts only when `home_itself`). It is judged by
// where the descriptor leads (/proc/self/fd), not by a name: the user owns
// the home folder and may swap a checked folder or file for a link before it
// is opened. Check what was opened, then read or write only through `fd`
// (openat for a file in a folder).
bool OpenedInsideHome(int fd, const std::string& uid, bool home_itself,
                      const std::string& root = kHomeRoot);

}  // namespace helper

#endif  // ADDRIX_TOOLS_HELPER_PATHS_H_
