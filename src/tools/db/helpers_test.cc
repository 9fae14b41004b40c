/*
 * Exercises the record helpers against a real SQLite file, often writing through a helper and
 * reading back with plain SQL, so an error in one is not masked by the other. The fixture's
 * database starts with its tables made and no rows in them. Two Executor wrappers sit between
 * helper and database: InsertCounter passes statements on and counts insert rows, PlanRecorder
 * asks for the query plan instead and hands back no rows. Around these, the tests cover migration,
 * transactions that fail, throw or run side by side, the checkpoint of the log, and the order of
 * stored contacts.
 */
#include "tools/db/helpers.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "models/contact_info.h"
#include "models/init.h"
#include "models/sync_history.h"
#include "models/sync_status.h"
#include "tools/db/test_database.h"

namespace db {
namespace {

using models::ContactInfo;
using models::SyncHistory;
using models::SyncStatus;

using DbTest = MigratedDatabase;

// The lists are compared whole and in order, so an extra, missing or moved column fails as well. A
// new table takes its columns in the order of the list given to MigrateTable.
TEST_F(DbTest, MigrationMakesTheTables) {
  struct Case {
    const char* table;
    std::vector<std::string> columns;
    std::vector<std::string> types;
    std::vector<std::string> query_indexes;  // beside idx_<table>_deleted_at and idx_<table>_id
  } cases[] = {
      {"sync_histories",
       {"id", "createdAt", "updatedAt", "deletedAt", "user_id", "device_id", "count"},
       {"integer", "datetime", "datetime", "datetime", "text", "text", "integer"},
       {"idx_sync_histories_device_user", "idx_sync_histories_user_updated"}},
      {"sync_statuses",
       {"id", "createdAt", "updatedAt", "deletedAt", "user_id", "device_id", "enable", "duration", "status_type"},
       {"integer", "datetime", "datetime", "datetime", "text", "text", "numeric", "integer", "text"},
       {"idx_sync_statuses_user_device"}},
      {"contact_infos",
       {"id", "createdAt", "updatedAt", "deletedAt", "user_id", "device_id", "sync_history_id", "native_id",
        "name", "phones"},
       {"integer", "datetime", "datetime", "datetime", "text", "text", "integer", "text", "text", "text"},
       {"idx_contact_infos_user_device", "idx_contact_infos_user_history"}},
  };
  for (const auto& c : cases) {
    std::string t = c.table;
    EXPECT_EQ(Strings("PRAGMA table_info(" + t + ")", 1), c.columns) << t;
    EXPECT_EQ(Strings("SELECT lower(type) FROM pragma_table_info('" + t + "')", 0), c.types) << t;
    std::vector<std::string> indexes{"idx_" + t + "_deleted_at", "idx_" + t + "_id"};
    indexes.insert(indexes.end(), c.query_indexes.begin(), c.query_indexes.end());
    std::sort(indexes.begin(), indexes.end());
    // Origin 'c' keeps the indexes made by CREATE INDEX and drops those SQLite makes itself for
    // constraints. The wanted names are sorted above because the query returns them by name.
    EXPECT_EQ(Strings("SELECT name FROM pragma_index_list('" + t + "') WHERE origin = 'c' ORDER BY name", 0), indexes)
        << t;
    // SQLite keeps the text of a CREATE INDEX as it was given from the index name on, so quoting
    // counts here.
    EXPECT_EQ(Strings("SELECT sql FROM sqlite_master WHERE name = 'idx_" + t + "_deleted_at'", 0).at(0),
              "CREATE INDEX `idx_" + t + "_deleted_at` ON `" + t + "`(`deletedAt`)");
  }
  EXPECT_EQ(Strings("SELECT sql FROM sqlite_master WHERE name = 'sync_histories'", 0).at(0),
            "CREATE TABLE `sync_histories` (`id` integer PRIMARY KEY AUTOINCREMENT,`createdAt` datetime,"
            "`updatedAt` datetime,`deletedAt` datetime,`user_id` text,`device_id` text,`count` integer)");
}

// Starts from a contact_infos with two of its ten columns and one row. Dropping the table takes
// its indexes along, so the migration has to make four again: those on `id` and `deletedAt` and
// two query indexes.
TEST_F(DbTest, MigrationAddsOnlyWhatIsMissing) {
  ASSERT_TRUE(db_->Exec(Sql{"DROP TABLE contact_infos", {}}).ok());
  ASSERT_TRUE(db_->Exec(Sql{"CREATE TABLE `contact_infos` (`id` integer PRIMARY KEY AUTOINCREMENT, `name` text)", {}}).ok());
  ASSERT_TRUE(db_->Exec(Sql{"INSERT INTO contact_infos (name) VALUES ('kept')", {}}).ok());
  ASSERT_TRUE(models::Init(*db_).ok());
  ASSERT_TRUE(models::Init(*db_).ok());  // a second run changes nothing
  // ALTER TABLE appends, so the eight added columns follow `name` in list order, unlike in a new
  // table, where `name` is ninth.
  EXPECT_EQ(Strings("PRAGMA table_info(contact_infos)", 1),
            (std::vector<std::string>{"id", "name", "createdAt", "updatedAt", "deletedAt", "user_id", "device_id",
                                      "sync_history_id", "native_id", "phones"}));
  EXPECT_EQ(Strings("SELECT name FROM contact_infos", 0), std::vector<std::string>{"kept"});
  EXPECT_EQ(Strings("SELECT count(*) FROM pragma_index_list('contact_infos')", 0).at(0), "4");
}

// A setting that does not exist yet is stored and then changed: FirstWithDefault gives a record
// with ID 0, which sends UpdateOrCreate to the insert; the loaded record has an id, so the second
// call is an UPDATE.
TEST_F(DbTest, FirstWithDefaultThenUpdateOrCreate) {
  SyncStatus cond;
  cond.UserId = "u1";
  SyncStatus s;
  ASSERT_TRUE(FirstWithDefault(*db_, Where(cond), &s).ok());
  EXPECT_EQ(s.ID, 0u);
  s.UserId = "u1";
  s.DeviceId = "d1";
  s.Duration = 15 * models::kDayNanos;
  ASSERT_TRUE(UpdateOrCreate(*db_, &s).ok());  // inserted with all fields
  EXPECT_NE(s.ID, 0u);
  // In SQL a NULL operand makes the whole || result NULL, so ifnull is needed for `enable`. The
  // expected "NULL/" also proves that an unset status_type is stored as empty text, not as NULL.
  EXPECT_EQ(Strings("SELECT ifnull(enable, 'NULL') || '/' || status_type FROM sync_statuses", 0).at(0), "NULL/");

  SyncStatus loaded;
  ASSERT_TRUE(First(*db_, Where(cond), &loaded).ok());
  EXPECT_EQ(loaded.DeviceId, "d1");
  EXPECT_FALSE(loaded.Enable.Valid);
  EXPECT_FALSE(loaded.CreatedAt.IsZero());

  // Zero fields leave their columns alone; set ones are written.
  loaded.Duration = 0;
  loaded.DeviceId = "d2";
  // A valid false is not a zero value, so it is written, while the Duration of 0 is skipped: the
  // row keeps its 15 days although the record in memory says 0.
  loaded.Enable = models::NullBool::Of(false);
  ASSERT_TRUE(UpdateOrCreate(*db_, &loaded).ok());
  SyncStatus again;
  ASSERT_TRUE(First(*db_, Where(cond), &again).ok());
  EXPECT_EQ(again.Duration, 15 * models::kDayNanos);
  EXPECT_EQ(again.DeviceId, "d2");
  EXPECT_TRUE(again.Enable.Valid);
  EXPECT_FALSE(again.Enable.Bool);
}

// The lowest id wins because First adds `id` as the last sort key; without it the row returned
// among equals would be up to SQLite. "a" is inserted before "b" and so has the lower id.
TEST_F(DbTest, FirstReportsNotFoundAndTakesLowestId) {
  SyncStatus cond;
  cond.UserId = "nobody";
  SyncStatus s;
  util::Status st = First(*db_, Where(cond), &s);
  EXPECT_TRUE(st.IsNotFound());
  EXPECT_EQ(st.message(), "record not found");

  for (const char* d : {"a", "b"}) {
    SyncStatus row;
    row.UserId = "u";
    row.DeviceId = d;
    ASSERT_TRUE(Create(*db_, &row).ok());
  }
  cond.UserId = "u";
  ASSERT_TRUE(First(*db_, Where(cond), &s).ok());
  EXPECT_EQ(s.DeviceId, "a");
}

// The 120 records go out in statements of 50, 50 and 20 rows. Ids are given to the records in the
// order the rows come back, so a step of exactly 1 between neighbours, across statements too,
// shows that none was swapped or left out.
TEST_F(DbTest, BatchInsertKeepsOrderAndIds) {
  std::vector<ContactInfo> rows(120);
  for (size_t i = 0; i < rows.size(); ++i) {
    rows[i].UserId = "u";
    rows[i].Name = "n" + std::to_string(i);
    // Quotes and backslashes have to be escaped inside the stored array text, or the literal would
    // not read back as the same two items.
    rows[i].Phones.items = {std::to_string(i), R"(quote " and \)"};
  }
  rows[5].Phones = models::StringArray::Null();
  ASSERT_TRUE(CreateInBatches(*db_, rows, 50).ok());
  for (size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i].ID, rows[i - 1].ID + 1);

  std::vector<ContactInfo> back;
  ASSERT_TRUE(Find(*db_, Query{Sql{"user_id = ?", {std::string("u")}}, "id", -1}, &back).ok());
  ASSERT_EQ(back.size(), rows.size());
  EXPECT_EQ(back[7].Name, "n7");
  EXPECT_EQ(back[7].Phones.items, rows[7].Phones.items);
  EXPECT_TRUE(back[5].Phones.null);
}

// Passes statements on, noting the rows of every INSERT run and every
// statement prepared.
class InsertCounter : public Executor {
 public:
  explicit InsertCounter(Executor& inner) : inner_(inner) {}
  util::Status Exec(const Sql& sql, int64_t* rows, int64_t* last_id) override {
    return inner_.Exec(sql, rows, last_id);
  }
  util::Status Query(const Sql& sql, const RowFn& on_row) override {
    Note(sql.text);
    return inner_.Query(sql, on_row);
  }
  util::StatusOr<std::unique_ptr<Statement>> Prepare(const std::string& text) override {
    ++prepared;
    auto inner = inner_.Prepare(text);
    if (!inner.ok()) return inner.status();
    return std::unique_ptr<Statement>(new Counted(*this, text, std::move(inner).value()));
  }

  std::vector<int> rows_per_statement;
  int prepared = 0;

 private:
  // Counts each run, not each preparation: one statement run three times adds three entries. It
  // refers to the counter and must not outlive it.
  class Counted : public Statement {
   public:
    Counted(InsertCounter& counter, std::string text, std::unique_ptr<Statement> inner)
        : counter_(counter), text_(std::move(text)), inner_(std::move(inner)) {}
    util::Status Query(const std::vector<Value>& args, const RowFn& on_row) override {
      counter_.Note(text_);
      return inner_->Query(args, on_row);
    }

   private:
    InsertCounter& counter_;
    std::string text_;
    std::unique_ptr<Statement> inner_;
  };

  void Note(const std::string& text) {
    if (text.rfind("INSERT", 0) != 0) return;
    int groups = 0;
    // The first hit is " VALUES " itself, which puts the search past the column list; each "(?"
    // after it opens one row. "VALUES (?,?),(?,?)" gives 1 + 2 = 3 hits, and the subtraction below
    // leaves 2 rows.
    for (size_t i = text.find(" VALUES "); i != std::string::npos; i = text.find("(?", i + 1)) ++groups;
    rows_per_statement.push_back(groups - 1);
  }

  Executor& inner_;
};

// Fifty rows per statement; every full batch runs the one statement
// prepared for it, and a shorter last batch one more. Without reading the
// ids back the rows are stored alike, and the records keep their zero ID.
TEST_F(DbTest, BatchesOfFiftyRowsPerStatement) {
  // `statements` holds the rows of each run in order, `prepared` the number of Prepare calls. 51
  // rows need two, as the row count is part of the SQL text; 150 rows need one, run three times; 0
  // rows need none.
  struct Case {
    size_t rows;
    std::vector<int> statements;
    int prepared;
  } cases[] = {{0, {}, 0},          {1, {1}, 1},          {50, {50}, 1},
               {51, {50, 1}, 2},    {120, {50, 50, 20}, 2}, {150, {50, 50, 50}, 1}};
  // Two ways with ids, two with transactions and six sizes make 24 inserts into one table. Nothing
  // is deleted between them, so the rows pile up and the check below looks at the newest.
  for (Ids ids : {Ids::kFill, Ids::kSkip}) {
    for (bool in_transaction : {false, true}) {
      for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + " rows" + (in_transaction ? " in a transaction" : "") +
                     (ids == Ids::kSkip ? ", ids not read" : ""));
        std::vector<ContactInfo> rows(c.rows);
        std::vector<std::string> names;
        for (size_t i = 0; i < rows.size(); ++i) names.push_back(rows[i].Name = "n" + std::to_string(i));
        std::vector<int> statements;
        int prepared = 0;
        auto insert = [&](Executor& ex) {
          InsertCounter counter(ex);
          util::Status s = CreateInBatches(counter, rows, 50, ids);
          statements = counter.rows_per_statement;
          prepared = counter.prepared;
          return s;
        };
        ASSERT_TRUE((in_transaction ? db_->Transaction(insert) : insert(*db_)).ok());
        EXPECT_EQ(statements, c.statements);
        EXPECT_EQ(prepared, c.prepared);
        // The newest rows, in stored order.
        std::vector<std::string> stored = Strings(
            "SELECT name FROM (SELECT id, name FROM contact_infos ORDER BY id DESC LIMIT " +
                std::to_string(c.rows) + ") ORDER BY id",
            0);
        // The inner query takes the last rows by descending id and the outer one turns them round,
        // to compare with `names` from first to last.
        EXPECT_EQ(stored, names);
        for (size_t i = 0; i < rows.size(); ++i) {
          if (ids == Ids::kSkip) {
            ASSERT_EQ(rows[i].ID, 0u);
            continue;
          }
          ASSERT_EQ(Strings("SELECT name FROM contact_infos WHERE id = " + std::to_string(rows[i].ID), 0),
                    std::vector<std::string>{rows[i].Name});
        }
      }
    }
  }
}

// A commit that leaves the write-ahead log past its threshold gets the log
// copied back into the database file, by the database's own thread: the
// file grows to hold the rows without any further statement.
TEST_F(DbTest, TheLogIsCheckpointedOnceItFills) {
  // The names hold 1500 x 3000 = 4,500,000 bytes, written in one transaction. In write-ahead mode
  // the commit leaves them in the log, and the database file itself grows by that much only when a
  // checkpoint copies them over.
  const auto file = dir_ / "data.db";
  const auto size_before = std::filesystem::file_size(file);
  std::vector<ContactInfo> rows(1500);
  for (size_t i = 0; i < rows.size(); ++i) rows[i].Name = std::string(3000, static_cast<char>('a' + i % 26));
  ASSERT_TRUE(db_->Transaction([&](Executor& tx) { return CreateInBatches(tx, rows, 50, Ids::kSkip); }).ok());
  constexpr std::uintmax_t kRowBytes = 1500 * 3000;
  // Waits up to 1000 x 10 ms, about ten seconds, and leaves as soon as the file is large enough.
  // Only the file size is read here: a statement could set off a checkpoint of its own and hide
  // that the thread did nothing.
  for (int i = 0; i < 1000 && std::filesystem::file_size(file) < size_before + kRowBytes; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GE(std::filesystem::file_size(file), size_before + kRowBytes);
  EXPECT_EQ(Strings("SELECT count(*) FROM contact_infos", 0), std::vector<std::string>{"1500"});
}

// Plain SQL stores the text, since the helpers encode a StringArray. The row is found, reading it
// into a record fails, and Find then empties its output.
TEST_F(DbTest, CorruptArrayColumnIsAnError) {
  ASSERT_TRUE(db_->Exec(Sql{"INSERT INTO contact_infos (user_id, phones) VALUES ('u', 'not an array')", {}}).ok());
  std::vector<ContactInfo> back;
  util::Status s = Find(*db_, Query{}, &back);
  EXPECT_FALSE(s.ok());
  EXPECT_TRUE(back.empty());
}

TEST_F(DbTest, DeleteForRefusesEmptyConditions) {
  SyncHistory h;
  h.UserId = "u";
  ASSERT_TRUE(Create(*db_, &h).ok());
  // No condition in the list and a condition without text are told apart by message. A record with
  // only zero fields gives the second case, since Where takes its conditions from non-zero fields.
  EXPECT_EQ(DeleteFor<SyncHistory>(*db_, {}).message(), "not found conds argument");
  EXPECT_EQ(DeleteFor<SyncHistory>(*db_, {Where(SyncHistory{})}).message(), "WHERE conditions required");
  int64_t n = 0;
  ASSERT_TRUE(Count(*db_, "sync_histories", {}, &n).ok());
  EXPECT_EQ(n, 1);
  SyncHistory cond;
  cond.UserId = "u";
  ASSERT_TRUE(DeleteFor<SyncHistory>(*db_, {Where(cond)}).ok());
  ASSERT_TRUE(Count(*db_, "sync_histories", {}, &n).ok());
  EXPECT_EQ(n, 0);
}

TEST_F(DbTest, FailedTransactionLeavesNothing) {
  util::Status s = db_->Transaction([](Executor& tx) {
    SyncHistory h;
    h.UserId = "u";
    util::Status st = Create(tx, &h);
    if (!st.ok()) return st;
    return util::Status::Error("later step failed");
  });
  EXPECT_EQ(s.message(), "later step failed");
  int64_t n = -1;
  ASSERT_TRUE(Count(*db_, "sync_histories", {}, &n).ok());
  EXPECT_EQ(n, 0);
}

// Transactions on several threads at once: each commits or rolls back whole,
// never seeing another's uncommitted rows.
TEST_F(DbTest, ConcurrentTransactionsStayApart) {
  // Each transaction runs five inserts (7, 7, 7, 7 and 2 rows), leaving room for others in
  // between. The four even threads commit and the four odd ones return an error, so 4 x 30 = 120
  // rows remain.
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      util::Status s = db_->Transaction([&](Executor& tx) {
        std::vector<ContactInfo> rows(30);
        for (auto& r : rows) r.UserId = "t" + std::to_string(t);
        util::Status st = CreateInBatches(tx, rows, 7);
        if (!st.ok()) return st;
        int64_t mine = 0;
        st = Count(tx, "contact_infos", Sql{"user_id = ?", {rows[0].UserId}}, &mine);
        if (st.ok() && mine != 30) failures++;
        return t % 2 ? util::Status::Error("roll back odd threads") : st;
      });
      // An odd thread is meant to get an error back, so only an even one counts as a failure.
      if (t % 2 == 0 && !s.ok()) failures++;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  int64_t n = 0;
  ASSERT_TRUE(Count(*db_, "contact_infos", {}, &n).ok());
  EXPECT_EQ(n, 30 * kThreads / 2);
}

// A body that throws must not hand its connection back to the pool inside
// the transaction: its rows would stay uncommitted there, holding the write
// lock, and every later transaction on that connection would fail.
TEST_F(DbTest, TransactionWhoseBodyThrowsRollsBack) {
  // Returns a transaction body that stores one history for `user`. The pointer is kept, not the
  // text, so it has to outlive the body; string literals do.
  auto insert = [](const char* user) {
    return [user](Executor& tx) {
      SyncHistory h;
      h.UserId = user;
      return Create(tx, &h);
    };
  };
  // The return type is spelled out because the body has no return statement to deduce it from. The
  // row is inserted before the throw, so there is something to roll back.
  EXPECT_THROW((void)db_->Transaction([&](Executor& tx) -> util::Status {
                 EXPECT_TRUE(insert("thrown")(tx).ok());
                 throw std::runtime_error("body failed");
               }),
               std::runtime_error);
  EXPECT_EQ(Strings("SELECT count(*) FROM sync_histories", 0).at(0), "0");
  // A later transaction needs the write lock, which the failed one would still hold had it not
  // been rolled back.
  util::Status s = db_->Transaction(insert("next"));
  EXPECT_TRUE(s.ok()) << s.ToString();
  // Committed: another connection of its own sees the row.
  auto other = OpenFile("data.db");
  ASSERT_TRUE(other);
  EXPECT_EQ(Strings(*other, "SELECT user_id FROM sync_histories", 0), std::vector<std::string>{"next"});
}

// A file made before the services' query indexes: its tables, their two
// indexes each and their rows, as the service stored them.
constexpr const char* kEarlierLayout[] = {
    "CREATE TABLE `sync_histories` (`id` integer PRIMARY KEY AUTOINCREMENT,`createdAt` datetime,"
    "`updatedAt` datetime,`deletedAt` datetime,`user_id` text,`device_id` text,`count` integer)",
    "CREATE INDEX `idx_sync_histories_id` ON `sync_histories`(`id`)",
    "CREATE INDEX `idx_sync_histories_deleted_at` ON `sync_histories`(`deletedAt`)",
    "CREATE TABLE `sync_statuses` (`id` integer PRIMARY KEY AUTOINCREMENT,`createdAt` datetime,"
    "`updatedAt` datetime,`deletedAt` datetime,`user_id` text,`device_id` text,`enable` numeric,"
    "`duration` integer,`status_type` text)",
    "CREATE INDEX `idx_sync_statuses_id` ON `sync_statuses`(`id`)",
    "CREATE INDEX `idx_sync_statuses_deleted_at` ON `sync_statuses`(`deletedAt`)",
    "CREATE TABLE `contact_infos` (`id` integer PRIMARY KEY AUTOINCREMENT,`createdAt` datetime,"
    "`updatedAt` datetime,`deletedAt` datetime,`user_id` text,`device_id` text,`sync_history_id` integer,"
    "`native_id` text,`name` text,`phones` text)",
    "CREATE INDEX `idx_contact_infos_id` ON `contact_infos`(`id`)",
    "CREATE INDEX `idx_contact_infos_deleted_at` ON `contact_infos`(`deletedAt`)",
    "INSERT INTO sync_histories VALUES (7,'2026-11-02 10:00:00+08:00','2026-11-02 10:00:00+08:00',NULL,"
    "'u','p',2)",
    "INSERT INTO sync_statuses VALUES (3,'2026-11-01 09:00:00+08:00','2026-11-02 10:00:00+08:00',NULL,'u','p',1,"
    "1296000000000000,'空闲中')",
    "INSERT INTO contact_infos VALUES (40,'2026-11-02 10:00:00+08:00','2026-11-02 10:00:00+08:00',NULL,'u','p',7,"
    "'n1','Ann','{\"1\"}'),(41,'2026-11-02 10:00:00+08:00','2026-11-02 10:00:00+08:00',NULL,'u','p',7,'n2',"
    "'Bob',NULL)",
};

TEST_F(DbTest, EarlierFileGainsTheQueryIndexesAndKeepsItsRows) {
  auto old = OpenFile("earlier.db");
  ASSERT_TRUE(old);
  for (const char* sql : kEarlierLayout) ASSERT_TRUE(old->Exec(Sql{sql, {}}).ok()) << sql;
  const std::string kSchema = "SELECT type || ' ' || name || ': ' || sql FROM sqlite_master ORDER BY name";
  const std::string kRows =
      "SELECT 'h' || quote(id) || quote(createdAt) || quote(updatedAt) || quote(deletedAt) || user_id || device_id "
      "|| count FROM sync_histories UNION ALL "
      "SELECT 's' || id || createdAt || updatedAt || quote(deletedAt) || user_id || device_id || enable || duration "
      "|| status_type FROM sync_statuses UNION ALL "
      "SELECT 'c' || id || createdAt || updatedAt || quote(deletedAt) || user_id || device_id || sync_history_id "
      "|| native_id || name || quote(phones) FROM contact_infos";
  const std::vector<std::string> schema = Strings(*old, kSchema, 0);
  // The quote calls turn a NULL into the text NULL; a bare NULL in a || chain would make the whole
  // line NULL and hide the other values of its row.
  const std::vector<std::string> rows = Strings(*old, kRows, 0);
  ASSERT_EQ(rows.size(), 4u);

  ASSERT_TRUE(models::Init(*old).ok());
  std::vector<std::string> migrated = Strings(*old, kSchema, 0);
  EXPECT_EQ(Strings(*old, kRows, 0), rows);
  const std::string kIndexes = "SELECT name FROM sqlite_master WHERE type = 'index' ORDER BY name";
  EXPECT_EQ(Strings(*old, kIndexes, 0), Strings(kIndexes, 0));  // as a new file gets them
  // What was there stays word for word; only indexes are added.
  for (const std::string& entry : schema) {
    EXPECT_NE(std::find(migrated.begin(), migrated.end(), entry), migrated.end()) << entry;
  }
  for (const std::string& entry : migrated) {
    if (std::find(schema.begin(), schema.end(), entry) == schema.end()) {
      // An entry starts with its type, so an added table or trigger fails here, as does an index
      // without the idx_ prefix.
      EXPECT_EQ(entry.rfind("index idx_", 0), 0u) << entry;
    }
  }
}

// Runs nothing: collects the query plan of every statement it is given.
class PlanRecorder : public Executor {
 public:
  // Callers get an empty result when the plan could be made, so through this executor First
  // reports NotFound, Count gives 0 and FirstWithDefault a fresh record.
  explicit PlanRecorder(Executor& db) : db_(db) {}
  util::Status Exec(const Sql& sql, int64_t* = nullptr, int64_t* = nullptr) override { return Explain(sql); }
  util::Status Query(const Sql& sql, const RowFn&) override { return Explain(sql); }
  // Create and the batch inserts go through Prepare, so they fail here; tests must keep to Query
  // and Exec.
  util::StatusOr<std::unique_ptr<Statement>> Prepare(const std::string&) override {
    return util::Status::Unimplemented("plans only");
  }

  // The steps of each plan, one text per statement: "SEARCH t USING … | …".
  std::vector<std::string> plans;

 private:
  util::Status Explain(const Sql& sql) {
    std::string plan;
    // The placeholders stay in the explained text, so the arguments are passed as well. Column 3
    // of a plan row is its readable detail, such as "SEARCH t USING INDEX ...".
    util::Status s = db_.Query(Sql{"EXPLAIN QUERY PLAN " + sql.text, sql.args}, [&](const Row& row) {
      plan += (plan.empty() ? "" : " | ") + row.Text(3);
    });
    // One entry per statement, made even when explaining fails, keeps `plans` in step with the
    // list of wanted searches.
    plans.push_back(sql.text + " => " + plan);
    return s;
  }
  Executor& db_;
};

// Every statement the services run finds its rows through an index on all
// the columns it selects by: none reads a whole table, nor all of a user's
// contacts to pick a few, however many backups the file holds.
TEST_F(DbTest, EveryServiceQueryUsesAnIndex) {
  PlanRecorder recorder(*db_);
  // Entry i belongs to the i-th statement sent through the recorder, so a new statement needs its
  // push_back right after it, in the same place.
  std::vector<std::string> searches;  // what each statement's plan must use, in order
  const std::string u = "u";

  // The contact queries as the services write them.
  std::vector<ContactInfo> contacts;
  // An SQLite index entry ends with the rowid, which `id` is here. An index on (user_id,
  // sync_history_id) therefore already holds a user's contacts in this order and no sort is
  // needed.
  const std::string kStoredOrder = "`sync_history_id`,`id`";
  ContactInfo backup;  // one backup's contacts: latest, by id
  backup.UserId = u;
  backup.SyncHistoryId = 7;
  ASSERT_TRUE(Find(recorder, Query{Where(backup), kStoredOrder, -1}, &contacts).ok());
  searches.push_back("contact_infos USING INDEX idx_contact_infos_user_history (user_id=? AND sync_history_id=?)");
  ContactInfo all_of_user;  // by id 0
  all_of_user.UserId = u;
  ASSERT_TRUE(Find(recorder, Query{Where(all_of_user), kStoredOrder, -1}, &contacts).ok());
  searches.push_back("contact_infos USING INDEX idx_contact_infos_user_history (user_id=?)");

  SyncHistory latest;
  EXPECT_TRUE(First(recorder, Sql{"user_id = ?", {u}}, &latest, "id DESC").IsNotFound());
  searches.push_back("sync_histories USING INDEX idx_sync_histories_user_updated (user_id=?)");
  // The newest backup's time, as the scheduled sync reads it.
  ASSERT_TRUE(recorder
                  .Query(Sql{"SELECT `id`,`updatedAt` FROM `sync_histories` WHERE `user_id` = ? "
                             "ORDER BY `updatedAt` desc,`id` LIMIT ? OFFSET ?",
                             {u, int64_t{8}, int64_t{0}}},
                         {})
                  .ok());
  // COVERING means that the index holds every column the statement uses, here user_id, updatedAt
  // and id, so table rows are not read.
  searches.push_back("sync_histories USING COVERING INDEX idx_sync_histories_user_updated (user_id=?)");
  int64_t n = 0;
  ASSERT_TRUE(
      Count(recorder, SyncHistory::kTable, Sql{"user_id = ? AND updatedAt >= ?", {u, std::string("2026-12-01")}}, &n)
          .ok());
  // SQLite writes a lower bound as "updatedAt>?" in a plan for >= as well.
  searches.push_back("sync_histories USING COVERING INDEX idx_sync_histories_user_updated (user_id=? AND updatedAt>?)");
  // The history list: its count and one page.
  ASSERT_TRUE(recorder.Query(Sql{"SELECT COUNT(*) FROM \"sync_histories\" WHERE (user_id = ?)", {u}}, {}).ok());
  searches.push_back("sync_histories USING COVERING INDEX idx_sync_histories_user_updated (user_id=?)");
  ASSERT_TRUE(recorder
                  .Query(Sql{"SELECT * FROM \"sync_histories\" WHERE (user_id = ?) ORDER BY id DESC LIMIT ? OFFSET ?",
                             {u, int64_t{10}, int64_t{20}}},
                         {})
                  .ok());
  // SELECT * needs columns outside the index, so this search is not a covering one.
  searches.push_back("sync_histories USING INDEX idx_sync_histories_user_updated (user_id=?)");

  SyncStatus user_setting;
  user_setting.UserId = u;
  SyncStatus setting;
  ASSERT_TRUE(FirstWithDefault(recorder, Where(user_setting), &setting).ok());
  searches.push_back("sync_statuses USING INDEX idx_sync_statuses_user_device (user_id=?)");
  // The setting as the scheduled sync reads it.
  ASSERT_TRUE(recorder
                  .Query(Sql{"SELECT `enable`,`duration`,`device_id` FROM `sync_statuses` "
                             "WHERE `user_id` = ? ORDER BY `id` LIMIT 1",
                             {u}},
                         {})
                  .ok());
  searches.push_back("sync_statuses USING INDEX idx_sync_statuses_user_device (user_id=?)");
  ASSERT_TRUE(recorder
                  .Exec(Sql{"UPDATE `sync_statuses` SET `user_id`=?,`device_id`=?,`status_type`=?,`updatedAt`=? "
                            "WHERE `user_id` = ?",
                            {u, std::string("p"), std::string("空闲中"), std::string("t"), u}})
                  .ok());
  searches.push_back("sync_statuses USING INDEX idx_sync_statuses_user_device (user_id=?)");
  // A nonzero ID leads UpdateOrCreate to its UPDATE; with the 0 from FirstWithDefault it would
  // insert through Prepare and fail.
  setting.ID = 3;
  setting.Duration = 1;
  ASSERT_TRUE(UpdateOrCreate(recorder, &setting).ok());
  searches.push_back("sync_statuses USING INTEGER PRIMARY KEY (rowid=?)");

  // Everything of one device, deleted.
  SyncHistory h;
  h.UserId = u;
  h.DeviceId = "p";
  SyncStatus st;
  st.UserId = u;
  st.DeviceId = "p";
  ContactInfo ci;
  ci.UserId = u;
  ci.DeviceId = "p";
  ASSERT_TRUE(DeleteFor<SyncHistory>(recorder, {Where(h)}).ok());
  // This index starts with device_id and the two below with user_id. As both columns are compared
  // for equality, either order narrows the search on both.
  searches.push_back("sync_histories USING INDEX idx_sync_histories_device_user (device_id=? AND user_id=?)");
  ASSERT_TRUE(DeleteFor<SyncStatus>(recorder, {Where(st)}).ok());
  searches.push_back("sync_statuses USING INDEX idx_sync_statuses_user_device (user_id=? AND device_id=?)");
  ASSERT_TRUE(DeleteFor<ContactInfo>(recorder, {Where(ci)}).ok());
  searches.push_back("contact_infos USING INDEX idx_contact_infos_user_device (user_id=? AND device_id=?)");

  ASSERT_EQ(recorder.plans.size(), searches.size());
  for (size_t i = 0; i < searches.size(); ++i) {
    // The arrow in the text ties the match to the first step of the plan, and the closing
    // parenthesis keeps "(user_id=?)" from matching a search on more columns.
    EXPECT_NE(recorder.plans[i].find(" => SEARCH " + searches[i]), std::string::npos)
        << recorder.plans[i] << "\n  wanted: SEARCH " << searches[i];
    // Nothing reads a whole stored table; no contact query sorts its rows.
    for (const char* table : {"contact_infos", "sync_histories", "sync_statuses"}) {
      EXPECT_EQ(recorder.plans[i].find(std::string("SCAN ") + table), std::string::npos) << recorder.plans[i];
    }
    if (searches[i].rfind("contact_infos ", 0) == 0) {
      EXPECT_EQ(recorder.plans[i].find("TEMP B-TREE"), std::string::npos) << recorder.plans[i];
    }
  }

  // The export of chosen contacts: their sorted ids as one JSON array, the
  // outer loop of a CROSS JOIN, each a look-up by primary key, in the
  // array's order (no sort).
  recorder.plans.clear();
  // The unary plus keeps SQLite from using an index on user_id for that term; the user is compared
  // on the row already found by id.
  ASSERT_TRUE(recorder
                  .Query(Sql{"SELECT c.`name`, c.`phones` FROM json_each(?) AS ids CROSS JOIN `contact_infos` AS c "
                             "ON c.`id` = ids.value WHERE +c.`user_id` = ?",
                             {std::string("[1,2,3]"), u}},
                         {})
                  .ok());
  ASSERT_EQ(recorder.plans.size(), 1u);
  // SCAN is right for `ids`: it walks the array that was passed in, not a stored table.
  EXPECT_NE(recorder.plans[0].find(" => SCAN ids VIRTUAL TABLE INDEX 1: | SEARCH c USING INTEGER PRIMARY KEY (rowid=?)"),
            std::string::npos)
      << recorder.plans[0];
  EXPECT_EQ(recorder.plans[0].find("TEMP B-TREE"), std::string::npos) << recorder.plans[0];
}

// A user's contacts in (backup, id) order, as the history routes ask for
// them, come in stored order: across backups of several devices and users,
// and after a device's rows were deleted and backups came after.
TEST_F(DbTest, ContactsByBackupThenIdAreInStoredOrder) {
  // Stores one history and its contacts in one transaction. The history comes first because Create
  // fills h.ID, which the contacts then carry. An ASSERT in a lambda leaves the lambda only, not
  // the test.
  auto backup = [&](const char* user, const char* device, int contacts) {
    ASSERT_TRUE(db_->Transaction([&](Executor& tx) {
                     SyncHistory h;
                     h.UserId = user;
                     h.DeviceId = device;
                     util::Status s = Create(tx, &h);
                     std::vector<ContactInfo> rows(contacts);
                     for (auto& r : rows) {
                       r.UserId = user;
                       r.DeviceId = device;
                       r.SyncHistoryId = h.ID;
                     }
                     return s.ok() ? CreateInBatches(tx, rows, 50) : s;
                   })
                    .ok());
  };
  auto remove = [&](const char* device) {
    SyncHistory h;
    h.UserId = "u";
    h.DeviceId = device;
    ContactInfo c;
    c.UserId = "u";
    c.DeviceId = device;
    ASSERT_TRUE(DeleteFor<SyncHistory>(*db_, {Where(h)}).ok());
    ASSERT_TRUE(DeleteFor<ContactInfo>(*db_, {Where(c)}).ok());
  };
  // In a new database the ten backups get the histories 1 to 10. Of user "u", 1 and 4 (device b),
  // 7 (c), 9 (a) and 10 (b) survive the two removals. AUTOINCREMENT never hands out a used id
  // again, so a later backup has higher history and contact ids than an earlier one, and sorting
  // by (history, id) equals sorting by id.
  backup("u", "b", 3);
  backup("v", "x", 2);
  backup("u", "a", 60);
  backup("u", "b", 3);
  backup("u", "c", 1);
  backup("u", "a", 2);
  remove("c");  // the newest rows of both tables go
  backup("u", "c", 4);
  remove("a");
  backup("v", "x", 2);
  backup("u", "a", 3);
  backup("u", "b", 2);

  // A history of 0 is a zero field, which Where leaves out: ids(0) returns the contacts of all of
  // the user's backups.
  auto ids = [&](uint64_t history) {
    ContactInfo cond;
    cond.UserId = "u";
    cond.SyncHistoryId = history;
    std::vector<ContactInfo> back;
    EXPECT_TRUE(Find(*db_, Query{Where(cond), "`sync_history_id`,`id`", -1}, &back).ok());
    std::vector<std::string> out;
    for (const auto& r : back) out.push_back(std::to_string(r.ID));
    return out;
  };
  std::vector<std::string> stored = Strings("SELECT id FROM contact_infos WHERE user_id = 'u' ORDER BY id", 0);
  ASSERT_EQ(stored.size(), 3u + 3 + 4 + 3 + 2);
  EXPECT_EQ(ids(0), stored);
  for (const std::string& h : Strings("SELECT id FROM sync_histories WHERE user_id = 'u'", 0)) {
    EXPECT_EQ(ids(std::stoull(h)),
              Strings("SELECT id FROM contact_infos WHERE user_id = 'u' AND sync_history_id = " + h + " ORDER BY id", 0))
        << h;
  }
}

}  // namespace
}  // namespace db
