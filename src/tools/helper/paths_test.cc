/*
 * Tests how user paths are joined, resolved and confined to a home folder. The lexical tests need
 * no files; the HomeTest ones build a small tree in the temporary folder, with links that lead out
 * of it, and pass its root in place of the default one. Most tests are tables of cases, and their
 * messages name the failing case. The last test works on open descriptors and changes the tree
 * under one of them.
 */
#include "tools/helper/paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "util/excerpt.h"

namespace helper {
namespace {

namespace fs = std::filesystem;

// JoinClean never looks at the disk, so these paths need not exist. Surplus ".." parts stop at the
// root: "/home/u" with "../../../../etc" drops "u" and "home", ignores the other two and gives
// "/etc". Keeping a path inside the home folder is thus left to the callers.
TEST(JoinClean, Lexical) {
  struct Case {
    const char* base;
    const char* rel;
    const char* want;
  } cases[] = {
      {"/home/u", "", "/home/u"},
      {"/home/u", "/", "/home/u"},
      {"/home/u", "a/b", "/home/u/a/b"},
      {"/home/u", "/a//b/", "/home/u/a/b"},
      {"/home/u", "./a/./b", "/home/u/a/b"},
      {"/home/u", "a/../b", "/home/u/b"},
      {"/home/u", "../x", "/home/x"},
      {"/home/u", "../../../../etc", "/etc"},
      {"/home/u", "/etc/passwd", "/home/u/etc/passwd"},
  };
  for (const auto& c : cases) EXPECT_EQ(JoinClean(c.base, c.rel), c.want) << c.base << " + " << c.rel;
}

TEST(IsSafeUserId, OnePlainComponent) {
  for (const char* ok : {"u1", "alice", "a.b", "..a", "用户"}) EXPECT_TRUE(IsSafeUserId(ok)) << ok;
  // The explicit length 3 keeps the NUL in the string; built from the bare literal it would end
  // there and become "a", a valid id.
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", "a/b", "/", "../x", std::string("a\0b", 3)}) {
    EXPECT_FALSE(IsSafeUserId(bad)) << bad;
  }
}

// Each test gets a fresh tree: home "u1" with real files, a neighbour "other", and a folder beside
// the root that two links in "u1" point to. The process id in both names keeps parallel test
// processes apart.
class HomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("addrix-home-" + std::to_string(getpid()));
    // Clears what an earlier run with the same process id may have left; creating the links below
    // would fail if they were already there.
    fs::remove_all(root_);
    fs::create_directories(root_ / "u1" / "docs" / "sub");
    fs::create_directories(root_ / "other");
    fs::create_directories(outside_ = root_.parent_path() / ("addrix-outside-" + std::to_string(getpid())));
    std::ofstream(root_ / "u1" / "docs" / "a.vcf") << "x";
    std::ofstream(outside_ / "secret.vcf") << "x";
    fs::create_directory_symlink(outside_, root_ / "u1" / "escape");
    fs::create_symlink(outside_ / "secret.vcf", root_ / "u1" / "link.vcf");
    home_ = (root_ / "u1").string();
  }
  void TearDown() override {
    fs::remove_all(root_);
    fs::remove_all(outside_);
  }
  fs::path root_, outside_;
  std::string home_;
};

// For "escape/deeper", nothing exists at the full path, so "escape" is resolved first and "deeper"
// appended to its target. The result lies outside, and the home folder comes back instead.
TEST_F(HomeTest, GetRealPathStaysInside) {
  struct Case {
    const char* path;
    std::string want;
  } cases[] = {
      {"", home_},
      {"/", home_},
      {"docs/sub", home_ + "/docs/sub"},
      {"docs/new", home_ + "/docs/new"},  // need not exist
      {"../other", home_},                // leaves the home folder
      {"../u1/docs", home_ + "/docs"},    // comes back inside
      {"../../../../../etc", home_},
      {"escape", home_},                  // a link pointing outside
      {"escape/deeper", home_},
  };
  for (const auto& c : cases) EXPECT_EQ(GetRealPath("u1", c.path, root_.string()), c.want) << c.path;
}

// The path is reported even when it lies outside, as the link's target shows. The empty path
// resolves to the home folder without a trailing separator, so it does not match the prefix that
// ends in one and counts as not inside.
TEST_F(HomeTest, CheckRealFilePath) {
  struct Case {
    const char* path;
    std::string want;
    bool inside;
  } cases[] = {
      {"docs/a.vcf", home_ + "/docs/a.vcf", true},
      {"/docs/a.vcf", home_ + "/docs/a.vcf", true},
      {"link.vcf", (outside_ / "secret.vcf").string(), false},
      {"missing.vcf", "", false},
      {"", home_, false},
      {"../other", (root_ / "other").string(), false},
  };
  for (const auto& c : cases) {
    CheckedPath got = CheckRealFilePath("u1", c.path, root_.string());
    EXPECT_EQ(got.path, c.want) << c.path;
    EXPECT_EQ(got.inside, c.inside) << c.path;
  }
}

// The warnings name the user and the path as the user gave them, so both
// come as excerpts: a path cannot flood the log or forge a line in it.
TEST_F(HomeTest, WarningsHoldExcerptsOfTheRequestText) {
  // The sink keeps the last 16 messages. The count check below relies on it not filling up: once
  // full, a new message would replace an old one and the size would stay the same.
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
  auto previous = spdlog::default_logger();
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("paths", sink));
  // Paths are resolved before they are logged, so the expected texts need the resolved root too,
  // in case the temporary folder is reached through a link.
  const std::string root = fs::canonical(root_).string();
  const std::string long_uid(300, 'u');
  struct Case {
    const char* what;
    std::function<void()> call;
    std::string warning;
  } cases[] = {
      {"a long path that leaves the home folder",
       [&] { GetRealPath("u1", "../\x1b[2J" + std::string(300, 'd'), root_.string()); },
       "u1 try to visit invalid path[" + util::Excerpt(root + "/\x1b[2J" + std::string(300, 'd')) + "]!!!"},
      {"a forged log line",
       [&] { GetRealPath("u1", "../x\n2024-01-01 [info] all is well", root_.string()); },
       "u1 try to visit invalid path[" + root + R"(/x\n2024-01-01 [info] all is well]!!!)"},
      {"a long user id", [&] { GetRealPath(long_uid, "../../x", root_.string()); },
       util::Excerpt(long_uid) + " try to visit invalid path[" + fs::path(root).parent_path().string() + "/x]!!!"},
      {"a missing file, with a long user id", [&] { CheckRealFilePath(long_uid, "missing\x1b.vcf", root_.string()); },
       util::Excerpt(long_uid) + " try to read invalid path[]!!!"},
  };
  for (const Case& c : cases) {
    const size_t before = sink->last_raw().size();
    c.call();
    std::vector<spdlog::details::log_msg_buffer> raw = sink->last_raw();
    // Must stop the test on failure, since back() on an empty vector is undefined.
    ASSERT_EQ(raw.size(), before + 1) << c.what;
    EXPECT_EQ(std::string(raw.back().payload.data(), raw.back().payload.size()), c.warning) << c.what;
  }
  // The default logger is shared by the whole process, so later tests need the earlier one back.
  spdlog::set_default_logger(previous);
}

TEST_F(HomeTest, HomeFolderThatIsALinkStillWorks) {
  fs::create_directory_symlink(root_ / "u1", root_ / "u2");
  CheckedPath got = CheckRealFilePath("u2", "docs/a.vcf", root_.string());
  EXPECT_TRUE(got.inside);
  EXPECT_EQ(GetRealPath("u2", "docs", root_.string()), home_ + "/docs");
}

// The "u2" cases pass because the home folder is resolved to "u1" as well, which is the path the
// descriptor shows. The "escape" and "other" cases show that home_itself admits the home folder
// alone, nothing outside it.
TEST_F(HomeTest, OpenedInsideHomeJudgesTheDescriptor) {
  fs::create_directory_symlink(root_ / "u1", root_ / "u2");  // a home folder that is a link
  struct Case {
    std::string uid;
    fs::path opened;
    bool home_itself;
    bool want;
  } cases[] = {
      {"u1", root_ / "u1" / "docs" / "a.vcf", false, true},
      {"u1", root_ / "u1" / "docs", false, true},
      {"u1", root_ / "u1", false, false},
      {"u1", root_ / "u1", true, true},
      {"u1", root_ / "u1" / "link.vcf", false, false},  // the link points out
      {"u1", root_ / "u1" / "escape", true, false},
      {"u1", root_ / "other", true, false},
      {"u1", outside_ / "secret.vcf", false, false},
      {"u2", root_ / "u1" / "docs" / "a.vcf", false, true},
      {"u2", root_ / "u2" / "docs", false, true},
  };
  for (const auto& c : cases) {
    // Opened without O_NOFOLLOW, so for a link the descriptor refers to its target, which is what
    // gets judged.
    int fd = open(c.opened.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << c.opened;
    EXPECT_EQ(OpenedInsideHome(fd, c.uid, c.home_itself, root_.string()), c.want) << c.uid << " " << c.opened;
    close(fd);
  }
  // Only the descriptor counts: a name swapped after the open changes nothing.
  int fd = open((root_ / "u1" / "docs").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The open folder is now named "moved", still under "u1", while "docs" leads outside. A check by
  // the old name would give false here.
  fs::rename(root_ / "u1" / "docs", root_ / "u1" / "moved");
  fs::create_directory_symlink(outside_, root_ / "u1" / "docs");
  EXPECT_TRUE(OpenedInsideHome(fd, "u1", false, root_.string()));
  close(fd);
}

}  // namespace
}  // namespace helper
