#ifndef ADDRIX_APP_EXPORT_TYPESCRIPT_H_
#define ADDRIX_APP_EXPORT_TYPESCRIPT_H_

#include <string>

namespace app {

// The TypeScript declarations of the records the HTTP API exchanges and
// stores. Returns false with `error` set when the conversion fails.
bool TypeScriptDeclarations(std::string* text, std::string* error);

// The `-ts` mode: prints the declarations and a line feed to standard output
// and returns 0; on a conversion error prints the error to standard error and
// returns 1, writing nothing to standard output. Touches no file or network.
int ExportTypescript();

}  // namespace app

#endif  // ADDRIX_APP_EXPORT_TYPESCRIPT_H_
