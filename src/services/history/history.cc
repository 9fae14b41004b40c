#include "services/history/history.h"

#include <charconv>
#include <memory>
#include <string_view>
#include <utility>

#include <spdlog/spdlog.h>

#include "models/contact_info.h"
#include "models/json_codec.h"
#include "models/json_text.h"
#include "models/sync_history.h"
#include "models/sync_status.h"
#include "services/history/paginator/page.h"
#include "services/history/paginator/params.h"
#include "services/history/paginator/query.h"
#include "services/history/types.h"
#include "services/kwoapi/fill_user_device.h"
#include "services/kwoapi/kwoapi.h"
#include "tools/db/helpers.h"
#include "tools/db/row_json.h"
#include "tools/helper/identity.h"
#include "util/excerpt.h"
#include "util/status_or.h"

namespace history {
namespace {

using models::ContactInfo;
using models::SyncHistory;

// The columns a client may filter and sort the backup list on.
const paginator::ColumnSet& HistoryColumns() {
  static const paginator::ColumnSet cols = [] {
    paginator::ColumnSet s;
    for (const auto& c : db::ColumnsOf<SyncHistory>()) s.insert(c.name);
    return s;
  }();
  return cols;
}

// The contacts of one backup of the user, in stored order. A zero backup id
// tests nothing, so it selects every contact of the user.
//
// Ordering by backup and then id is stored order, and it is the order of the
// (user_id, sync_history_id) index, so no sort runs: a backup and its
// contacts are inserted in one write transaction, write transactions run one
// at a time, and both tables' AUTOINCREMENT ids never fall back, even after
// deletes. So of two stored contacts, the one of the older backup was also
// stored first.
db::Query ContactsOf(const std::string& user_id, uint64_t history_id) {
  ContactInfo cond;
  cond.UserId = user_id;
  cond.SyncHistoryId = history_id;
  return db::Query{db::Where(cond), "`sync_history_id`,`id`", -1};
}

// Answers the JSON array of the contacts `q` selects, written from the rows
// as they are read, in pieces (Context::DataInPieces). `unstored` gives a
// row's fields that have no column (see db::JsonArrayPieces).
util::Status AnswerContacts(http::Context& c, db::Database& database, const db::Query& q,
                            db::JsonArrayPieces<ContactInfo>::Unstored unstored = nullptr) {
  db::Sql sql;
  sql.text = db::SelectSql(ContactInfo::kTable, q, &sql.args);
  auto cursor = database.OpenCursor(std::move(sql));
  if (!cursor.ok()) return cursor.status();
  auto pieces = std::make_shared<db::JsonArrayPieces<ContactInfo>>(std::move(cursor).value(),
                                                                  http::Context::kPieceBytes, std::move(unstored));
  return c.DataInPieces(200, "application/json; charset=utf-8",
                        [pieces](std::string* out, bool* last) { return pieces->Fill(out, last); });
}

// Go-style decimal parse: an optional sign, then digits, within 64 bits.
util::StatusOr<int64_t> ParseId(const std::string& text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (begin != end && *begin == '+') ++begin;
  int64_t id = 0;
  auto [p, ec] = std::from_chars(begin, end, id);
  if (begin == end || ec != std::errc() || p != end) {
    return util::Status::InvalidArgument(
        "strconv.Atoi: parsing \"" + util::Excerpt(text) + "\": " +
        (ec == std::errc::result_out_of_range ? "value out of range" : "invalid syntax"));
  }
  return id;
}

// Every route with the status its failures answer: the status alone, with
// the error attached to the request. Bad input and database failures answer
// 400 alike on the reading and deleting routes; /times answers 500, since an
// empty success there would read as "no backups this month".
struct Route {
  const char* method;
  const char* path;
  util::Status (SyncHistoryManager::*handler)(http::Context&);
  int failure_status;
};

}  // namespace

void SyncHistoryManager::Register(http::RouterGroup group) {
  static constexpr Route kRoutes[] = {
      {"GET", "/times", &SyncHistoryManager::getTimes, 500},
      {"GET", "/list", &SyncHistoryManager::getList, 400},
      {"GET", "/latest", &SyncHistoryManager::getLatest, 400},
      {"GET", "/d/:id", &SyncHistoryManager::getDataById, 400},
      {"DELETE", "/all", &SyncHistoryManager::deleteAll, 400},
  };
  for (const Route& route : kRoutes) {
    group.Handle(route.method, route.path, {[this, &route](http::Context& c) {
                   util::Status s = (this->*route.handler)(c);
                   if (!s.ok()) c.AbortWithError(route.failure_status, s.message());
                 }});
  }
}

util::Status SyncHistoryManager::getTimes(http::Context& c) {
  models::Time month_start = models::Time::Now().StartOfLocalMonth();
  int64_t count = 0;
  util::Status s = db::Count(db_, SyncHistory::kTable,
                           db::Sql{"user_id = ? AND updatedAt >= ?", {helper::GetUserId(c), month_start.DbText()}},
                           &count);
  if (!s.ok()) return s;
  SyncHistoryTimesRes res;
  res.Count = static_cast<uint64_t>(count);
  c.JSONText(200, models::ToJsonText(res));
  return {};
}

util::Status SyncHistoryManager::getList(http::Context& c) {
  models::UserDevice caller = helper::MustGetUserDevice(c);
  paginator::Params params = paginator::ParseParams(c.QueryParams());
  auto queries = paginator::BuildQueries(
      paginator::BaseQuery{SyncHistory::kTable, db::Sql{"user_id = ?", {caller.UserId}}, "id DESC"}, params,
      HistoryColumns());
  if (!queries.ok()) return queries.status();
  int64_t total = 0;
  std::vector<SyncHistory> rows;
  util::Status s = db_.Query(queries.value().count, [&](const db::Row& row) { total = row.Int(0); });
  if (!s.ok()) {
    // Nothing counted: the page is answered empty, with total 0, as the list
    // has always done.
    c.Error(s.message());
  } else {
    // Counted: the page is answered whole or not at all. A row that does not
    // read (a time past 2262, say, in a database restored from elsewhere)
    // fails the request as on the other reading routes, rather than leave
    // the page shorter than its total.
    util::Status read;
    db::RowReader<SyncHistory> reader;
    s = db_.Query(queries.value().page, [&](const db::Row& row) {
      if (!read.ok()) return;
      read = reader.Read(row, &rows.emplace_back());
    });
    if (s.ok()) s = read;
    if (!s.ok()) return s;
  }
  if (util::Status fill = kwoapi::FillUserDevice(apim_, rows); !fill.ok()) {
    SPDLOG_WARN("fill user device failed: {}", fill.message());
  }
  paginator::Page page = paginator::ComputePage(params.page, params.size, total, static_cast<int64_t>(rows.size()));
  c.JSONText(200, paginator::PageJsonText(page, rows));
  return {};
}

util::Status SyncHistoryManager::getLatest(http::Context& c) {
  models::UserDevice caller = helper::MustGetUserDevice(c);
  SyncHistory latest;
  util::Status s = db::First(db_, db::Sql{"user_id = ?", {caller.UserId}}, &latest, "id DESC");
  if (s.IsNotFound()) {
    c.JSON(200, nlohmann::json::array());
    return {};
  }
  if (!s.ok()) return s;
  // Each row takes the device model FillUserDevice would fill into its
  // record, from the user's end devices, asked once, at the first row (no
  // rows, no call).
  struct Unstored {
    const kwoapi::KwoApiManager* apim;
    std::string user_id;
    bool asked = false;
    std::vector<kwoapi::EndDevice> devices;
    int device_column = -1;
    ContactInfo contact;  // only its fields without a column are read
  };
  auto unstored = std::make_shared<Unstored>();
  unstored->apim = &apim_;
  unstored->user_id = caller.UserId;
  return AnswerContacts(c, db_, ContactsOf(caller.UserId, latest.ID), [unstored](const db::Row& row) -> const ContactInfo& {
    Unstored& u = *unstored;
    if (!u.asked) {
      u.asked = true;
      u.device_column = row.ColumnIndex("device_id");
      auto listed = u.apim->ListEndDevices(u.user_id);
      if (listed.ok()) u.devices = std::move(listed).value();
      else SPDLOG_WARN("fill user device failed: {}", listed.status().message());
    }
    u.contact.DeviceModel.clear();
    const std::string_view device = u.device_column >= 0 ? row.TextView(u.device_column) : std::string_view();
    for (const kwoapi::EndDevice& d : u.devices) {  // the last match wins
      if (d.id == device) u.contact.DeviceModel = d.name.empty() ? d.model : d.name;
    }
    return u.contact;
  });
}

util::Status SyncHistoryManager::getDataById(http::Context& c) {
  models::UserDevice caller = helper::MustGetUserDevice(c);
  util::StatusOr<int64_t> id = ParseId(c.Param("id"));
  if (!id.ok()) return id.status();
  // Written straight from the rows as they come: no contact is made.
  return AnswerContacts(c, db_, ContactsOf(caller.UserId, static_cast<uint64_t>(*id)));
}

util::Status SyncHistoryManager::deleteAll(http::Context& c) {
  models::UserDevice caller = helper::MustGetUserDevice(c);
  // One transaction: either all three kinds of row go, or none.
  util::Status s = db_.Transaction([&](db::Executor& tx) {
    SyncHistory h;
    h.UserId = caller.UserId;
    h.DeviceId = caller.DeviceId;
    models::SyncStatus st;
    st.UserId = caller.UserId;
    st.DeviceId = caller.DeviceId;
    ContactInfo ci;
    ci.UserId = caller.UserId;
    ci.DeviceId = caller.DeviceId;
    util::Status r = db::DeleteFor<SyncHistory>(tx, {db::Where(h)});
    if (r.ok()) r = db::DeleteFor<models::SyncStatus>(tx, {db::Where(st)});
    if (r.ok()) r = db::DeleteFor<ContactInfo>(tx, {db::Where(ci)});
    return r;
  });
  if (!s.ok()) return s;
  c.Status(200);
  return {};
}

}  // namespace history
