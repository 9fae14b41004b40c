#ifndef ADDRIX_SERVICES_EXPORTIMPORT_SERVICE_H_
#define ADDRIX_SERVICES_EXPORTIMPORT_SERVICE_H_

#include <string>

#include "http/engine.h"
#include "services/kwoapi/kwoapi.h"
#include "tools/db/database.h"
#include "tools/helper/paths.h"

namespace exportimport {

// vCard export of stored contacts and parsing of vCard files, under the
// route group "/export-import". Parsing stores nothing.
class ExportImportService {
 public:
  // `home_root` holds the users' home folders (a test folder in tests).
  ExportImportService(db::Database& db, const kwoapi::KwoApiManager& apim,
                      std::string home_root = helper::kHomeRoot)
      : db_(db), apim_(apim), home_root_(std::move(home_root)) {}

  void Register(http::RouterGroup group);

  void hdlExport(http::Context& c);
  void hdlParse(http::Context& c);

 private:
  db::Database& db_;
  [[maybe_unused]] const kwoapi::KwoApiManager& apim_;  // held for what comes; no handler calls it
  const std::string home_root_;
};

// "通讯录备份-<user>-<YYYYMMDDhhmm>.vcf" in the server's local time.
std::string ExportFileName(const std::string& user_id);

}  // namespace exportimport

#endif  // ADDRIX_SERVICES_EXPORTIMPORT_SERVICE_H_
