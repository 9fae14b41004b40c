#ifndef ADDRIX_BENCH_BARE_INSERT_H_
#define ADDRIX_BENCH_BARE_INSERT_H_

#include <string>
#include <vector>

#include "tools/platform-sim/fixture.h"

namespace bench {

struct BareInsertResult {
  std::string error;     // empty on success
  double seconds = 0;    // the timed part: the transaction with every row
  bool ok() const { return error.empty(); }
};

// The floor for storing a backup: the fastest plain SQLite insert of the
// rows the service stores. A new database file at `path` in `journal_mode`
// (the service's own), with the tables and indexes made by `schema` (CREATE
// statements). The values of every row (owner, backup id, device id of the
// entry, name, numbers as an array literal, times) are made beforehand;
// timed is one transaction that inserts them into "contact_infos" with
// statements of `rows_per_statement` rows: one prepared for every full
// batch and reused, one for the shorter last batch, texts bound in place.
BareInsertResult BareInsertContacts(const std::string& path, const std::string& journal_mode,
                                    const std::vector<std::string>& schema,
                                    const std::vector<platform_sim::ContactEntry>& contacts,
                                    const std::string& user_id, const std::string& device_id,
                                    size_t rows_per_statement);

}  // namespace bench

#endif  // ADDRIX_BENCH_BARE_INSERT_H_
