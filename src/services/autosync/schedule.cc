/*
 * Decides in one strict comparison of times whether a backup is due.
 */
#include "services/autosync/schedule.h"

namespace autosync {

bool BackupDue(std::optional<models::Time> latest, int64_t interval, models::Time now,
               std::chrono::nanoseconds pass_interval) {
  if (!latest) return true;
  // Daily backups with hourly passes fall due just past 23.5 hours.
  return latest->Add(interval) < now.Add(pass_interval.count() / 2);
}

}  // namespace autosync
