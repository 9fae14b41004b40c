#ifndef ADDRIX_TOOLS_DB_TEST_DATABASE_H_
#define ADDRIX_TOOLS_DB_TEST_DATABASE_H_

// The fixture of the database tests: a fresh, migrated database file in a
// folder of the test's own, removed afterwards.

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "models/init.h"
#include "tools/db/database.h"

namespace db {

class MigratedDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("addrix-db-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    db_ = OpenFile("data.db");
    ASSERT_TRUE(db_);
    ASSERT_TRUE(models::Init(*db_).ok());
  }
  void TearDown() override {
    db_.reset();
    std::filesystem::remove_all(dir_);
  }

  // A database on a file of the test's folder; null (and a failure) when it does not open.
  std::unique_ptr<Database> OpenFile(const std::string& name) {
    auto opened = Database::Open((dir_ / name).string(), false);
    EXPECT_TRUE(opened.ok()) << opened.status().ToString();
    return opened.ok() ? std::move(opened).value() : nullptr;
  }

  // Column `col` of every row of `sql`, as text.
  std::vector<std::string> Strings(const std::string& sql, int col) { return Strings(*db_, sql, col); }
  static std::vector<std::string> Strings(Executor& ex, const std::string& sql, int col) {
    std::vector<std::string> out;
    EXPECT_TRUE(ex.Query(Sql{sql, {}}, [&](const Row& r) { out.push_back(r.Text(col)); }).ok());
    return out;
  }

  std::filesystem::path dir_;
  std::unique_ptr<Database> db_;
};

}  // namespace db

#endif  // ADDRIX_TOOLS_DB_TEST_DATABASE_H_
