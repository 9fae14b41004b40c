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

// The floor for storing a backup: a new database file at `path`, in WAL mode
// as the service opens its own, with the tables and indexes made by
// `schema` (CREATE statements); then, timed, one transaction that inserts
// every contact into "contact_infos" through one prepared statement reused
// for each row, with the values the service stores (owner, backup id,
// device id of the entry, name, numbers as an array literal, times).
BareInsertResult BareInsertContacts(const std::string& path, const std::vector<std::string>& schema,
                                    const std::vector<platform_sim::ContactEntry>& contacts,
                                    const std::string& user_id, const std::string& device_id);

}  // namespace bench

#endif  // ADDRIX_BENCH_BARE_INSERT_H_
