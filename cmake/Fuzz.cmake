# Fuzz targets for the parsers of outside input.
#
# addrix_fuzz(<name> SOURCES <files> [LIBS <targets>] [CORPUS <dirs>])
#   <files> define LLVMFuzzerTestOneInput. With ADDRIX_FUZZ (clang only) the
#   target is a libFuzzer program; otherwise it links a small driver that runs
#   the function once over every file it is given, so gcc builds keep each
#   target compiling and working. Either way a CTest test runs the target over
#   its seeds and regressions (tests/fuzz/<name>/) and the extra CORPUS folders.
#   scripts/fuzz.sh fuzzes for longer.
option(ADDRIX_FUZZ "Build the fuzz targets as libFuzzer programs (clang)" OFF)
add_custom_target(fuzz_targets)
if(NOT ADDRIX_FUZZ)
  # The plain driver, compiled once for every target.
  add_library(addrix_fuzz_driver OBJECT ${PROJECT_SOURCE_DIR}/tests/fuzz/file_driver.cc)
endif()

function(addrix_fuzz name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS;CORPUS" ${ARGN})
  set(seeds ${PROJECT_SOURCE_DIR}/tests/fuzz/${name})
  if(NOT IS_DIRECTORY ${seeds})
    message(FATAL_ERROR "fuzz target ${name}: no seed folder ${seeds}")
  endif()
  add_executable(${name} ${F_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR})
  if(ADDRIX_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    target_link_libraries(${name} PRIVATE addrix_fuzz_driver)
  endif()
  add_dependencies(fuzz_targets ${name})
  # -runs=0 makes libFuzzer run the given inputs once and stop; the plain
  # driver does that anyway.
  add_test(NAME fuzz_${name} COMMAND ${name} -runs=0 ${seeds} ${F_CORPUS})
  set_property(GLOBAL APPEND PROPERTY ADDRIX_FUZZ_TARGETS ${name})
endfunction()
