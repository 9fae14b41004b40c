#ifndef ADDRIX_SERVICES_AUTOSYNC_SCHEDULE_H_
#define ADDRIX_SERVICES_AUTOSYNC_SCHEDULE_H_

#include <chrono>
#include <cstdint>
#include <optional>

#include "models/time.h"

namespace autosync {

// Whether the pass at `now` takes a user's scheduled backup. `latest` is the
// time of the user's newest backup (from any device, manual or scheduled)
// that is not after `now`, nullopt when there is none: a backup stamped after
// `now` was taken before the clock went back, and counting from it would
// stop the backups until the clock caught up again.
//
// Passes come one `pass_interval` apart and a backup's time is when its sync
// ended, a little after its pass began. Waiting until the whole interval has
// passed would leave the backup to the pass after the one it fell due at,
// and every gap would grow by a pass. So a backup is due at the pass nearest
// its due time: when less than half a pass interval remains until
// `interval` has passed since `latest`. The backups then keep their hour,
// whatever the phone's speed, and a gap exceeds `interval` by less than half
// a pass (plus the sync's time).
bool BackupDue(std::optional<models::Time> latest, int64_t interval, models::Time now,
               std::chrono::nanoseconds pass_interval);

}  // namespace autosync

#endif  // ADDRIX_SERVICES_AUTOSYNC_SCHEDULE_H_
