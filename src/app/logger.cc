/*
 * Builds one standard error logger and installs it as spdlog's default, the one the SPDLOG_*
 * macros use.
 */
#include "app/logger.h"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

namespace app {

void SetupLogger(bool debug) {
  // Automatic mode colours only a terminal; forcing it keeps the colours when standard error is
  // piped.
  auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(
      debug ? spdlog::color_mode::always : spdlog::color_mode::automatic);
  auto logger = std::make_shared<spdlog::logger>("addrix", sink);
  if (debug) {
    logger->set_level(spdlog::level::debug);
    logger->set_pattern("%^[%Y-%m-%dT%H:%M:%S.%f%z] [%l]%$ %!:%#🐶 %v");
  } else {
    logger->set_level(spdlog::level::info);
    logger->set_pattern("[%Y-%m-%d %H:%M:%S] [%l] %! %s:%# %v");
  }
  spdlog::set_default_logger(logger);
}

}  // namespace app
