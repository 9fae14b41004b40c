#ifndef ADDRIX_MODELS_ENUMS_H_
#define ADDRIX_MODELS_ENUMS_H_

#include <string>

namespace models {

// A text that names one of a fixed set of values. Kept as its own type (not a
// plain std::string) so the TypeScript export can give it its union type.
template <class Tag>
struct TextEnum {
  using tag_type = Tag;
  std::string value;
  TextEnum() = default;
  TextEnum(std::string v) : value(std::move(v)) {}   // NOLINT: implicit on purpose
  TextEnum(const char* v) : value(v) {}              // NOLINT
  friend bool operator==(const TextEnum&, const TextEnum&) = default;
};

// State of the manual sync: "" (the setting exists and no manual sync has run
// since it was created), "同步中" (syncing) or "空闲中" (idle).
struct SyncStatusTypeTag {
  static constexpr const char* kTypeName = "SyncStatusType";
};
using SyncStatusType = TextEnum<SyncStatusTypeTag>;
inline const SyncStatusType kSyncStatusSyncing{"同步中"};
inline const SyncStatusType kSyncStatusIdle{"空闲中"};

// File kind of export and import: "excel" or "vcard" (only vcard is built).
struct ExportImportTypeTag {
  static constexpr const char* kTypeName = "ExportImportType";
};
using ExportImportType = TextEnum<ExportImportTypeTag>;
inline const ExportImportType kExportImportExcel{"excel"};
inline const ExportImportType kExportImportVcard{"vcard"};

}  // namespace models

#endif  // ADDRIX_MODELS_ENUMS_H_
