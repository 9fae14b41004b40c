#ifndef ADDRIX_MODELS_INIT_H_
#define ADDRIX_MODELS_INIT_H_

#include "tools/db/database.h"

namespace models {

// Migrates the tables of SyncHistory, SyncStatus and ContactInfo, in that
// order: creates what is missing, adds missing columns and indexes, and then
// the indexes that the services' queries need.
util::Status Init(db::Executor& db);

}  // namespace models

#endif  // ADDRIX_MODELS_INIT_H_
