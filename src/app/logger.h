#ifndef ADDRIX_APP_LOGGER_H_
#define ADDRIX_APP_LOGGER_H_

namespace app {

// Sets up the process-wide logger on standard error. Every line names the
// calling function (log through the SPDLOG_* macros, which carry it). In
// debug mode: debug level, forced colours, full timestamps and the caller
// printed as "function:line🐶"; otherwise level info and the caller as
// function and file with line.
void SetupLogger(bool debug);

}  // namespace app

#endif  // ADDRIX_APP_LOGGER_H_
