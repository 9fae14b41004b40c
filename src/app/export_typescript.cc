/*
 * Builds TypeScript declarations from the program's own C++ record types and prints them.
 * TypeScriptDeclarations tells the converter which types get a fixed TypeScript form, adds the
 * records and converts them together; ExportTypescript calls it and turns the outcome into output
 * and an exit code.
 */
#include "app/export_typescript.h"

#include <cstdio>
#include <vector>

#include "app/type_of.h"
#include "declgen/declgen.h"
#include "declgen/union_ts_type.h"
#include "models/contact_info.h"
#include "models/page_parameter.h"
#include "models/sync_history.h"
#include "models/sync_status.h"
#include "services/autosync/types.h"
#include "services/exportimport/types.h"
#include "services/history/paginator/page.h"
#include "services/history/types.h"

namespace app {

bool TypeScriptDeclarations(std::string* text, std::string* error) {
  declgen::TypeScriptify converter = declgen::New();
  converter.ManageType(TimeType(), {.TSType = "string"})
      .ManageType(SqlNullBoolType(), {.TSType = "boolean"})
      .ManageType(NullBoolType(), {.TSType = "boolean"});
  // The union takes its members from the model constants, so a changed value follows into the
  // declarations, but a new constant must be added to this list by hand.
  std::string sync_states = declgen::UnionTsType(
      std::vector<std::string>{models::kSyncStatusIdle.value, models::kSyncStatusSyncing.value});
  converter.ManageType(TypeOf<models::SyncStatusType>(), {.TSType = sync_states});
  std::string file_kinds = declgen::UnionTsType(
      std::vector<std::string>{models::kExportImportExcel.value, models::kExportImportVcard.value});
  converter.ManageType(TypeOf<models::ExportImportType>(), {.TSType = file_kinds});

  converter.Add(TypeOf<models::PageParameter>(), TypeOf<paginator::Page>());
  converter.Add(TypeOf<models::SyncHistory>(), TypeOf<models::SyncStatus>(), TypeOf<models::ContactInfo>());
  converter.Add(TypeOf<autosync::AutoSyncStatusRes>(), TypeOf<autosync::AutoSyncStatusPutReq>(),
                TypeOf<history::SyncHistoryTimesRes>());
  converter.Add(TypeOf<exportimport::ExportContactReq>(), TypeOf<exportimport::ImportContactReq>(),
                TypeOf<exportimport::ImportContactRes>());

  // `text` is written only on success and `error` only on failure, so the caller must test the
  // result before using either.
  declgen::ConvertResult result = converter.Convert();
  if (!result.ok()) {
    *error = result.error;
    return false;
  }
  *text = result.text;
  return true;
}

int ExportTypescript() {
  std::string text, error;
  if (!TypeScriptDeclarations(&text, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  text += "\n";
  // Written by length and not as a format, so percent signs in the text come out as they are.
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

}  // namespace app
