# Precompiled headers. Three shared headers (and GoogleTest's alone, below):
# one for the service's libraries and programs, one (with GoogleTest) for the
# tests, and one for the tests that use the platform SDK, whose headers hold
# every generated service stub
# (SDK). Only code behind the device-access seam sees the SDK, so the first
# two leave its stubs out. Each is built once and reused by every target
# that calls addrix_use_pch. A reusing target must compile with the same
# definitions, so it links the same interface set (addrix_pch_deps).

add_library(addrix_pch_deps INTERFACE)
target_link_libraries(addrix_pch_deps INTERFACE
  addrix_sdk PkgConfig::HTTPLIB spdlog::spdlog nlohmann_json::nlohmann_json)

set(ADDRIX_PCH_HEADERS <nlohmann/json.hpp> <spdlog/spdlog.h> <httplib.h>)
set(ADDRIX_PCH_SDK_HEADERS <grpcpp/grpcpp.h>
  "${PROJECT_SOURCE_DIR}/src/sdk/gateway.h" "${PROJECT_SOURCE_DIR}/src/sdk/device_proxy.h")

# Written only when its text changes: rewritten at every configure, it would
# be compiled again at every build that follows one.
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/pch_anchor.cc
  CONTENT "// The translation unit that carries a precompiled header.\n")
add_library(addrix_pch_lib STATIC ${PROJECT_BINARY_DIR}/pch_anchor.cc)
target_link_libraries(addrix_pch_lib PUBLIC addrix_pch_deps)
target_precompile_headers(addrix_pch_lib PRIVATE ${ADDRIX_PCH_HEADERS})

add_library(addrix_pch_test STATIC ${PROJECT_BINARY_DIR}/pch_anchor.cc)
target_link_libraries(addrix_pch_test PUBLIC addrix_pch_deps GTest::gtest GTest::gmock)
target_precompile_headers(addrix_pch_test PRIVATE ${ADDRIX_PCH_HEADERS} <gtest/gtest.h>)

add_library(addrix_pch_sdk_test STATIC ${PROJECT_BINARY_DIR}/pch_anchor.cc)
target_link_libraries(addrix_pch_sdk_test PUBLIC addrix_pch_deps GTest::gtest GTest::gmock)
target_precompile_headers(addrix_pch_sdk_test PRIVATE
  ${ADDRIX_PCH_HEADERS} ${ADDRIX_PCH_SDK_HEADERS} <gtest/gtest.h>)

# The other tests get GoogleTest's header alone, built once: parsing it is
# most of a small test source's compile time, and loading one of the larger
# headers above would cost them more than it saves.
# It is built and used with -pthread: a test whose libraries bring that flag
# (it defines _REENTRANT, which a precompiled header must agree on) needs it,
# and the others take it.
add_library(addrix_pch_gtest STATIC ${PROJECT_BINARY_DIR}/pch_anchor.cc)
target_link_libraries(addrix_pch_gtest PUBLIC GTest::gtest)
target_compile_options(addrix_pch_gtest PRIVATE -pthread)
target_precompile_headers(addrix_pch_gtest PRIVATE <gtest/gtest.h>)

# addrix_use_pch(<target> [TEST] [SDK] [GTEST])
function(addrix_use_pch target)
  cmake_parse_arguments(P "TEST;SDK;GTEST" "" "" ${ARGN})
  if(P_GTEST)
    target_link_libraries(${target} PRIVATE GTest::gtest)
    target_compile_options(${target} PRIVATE -pthread)
    target_precompile_headers(${target} REUSE_FROM addrix_pch_gtest)
  elseif(P_SDK)
    target_link_libraries(${target} PRIVATE addrix_pch_deps GTest::gtest GTest::gmock)
    target_precompile_headers(${target} REUSE_FROM addrix_pch_sdk_test)
  elseif(P_TEST)
    target_link_libraries(${target} PRIVATE addrix_pch_deps GTest::gtest GTest::gmock)
    target_precompile_headers(${target} REUSE_FROM addrix_pch_test)
  else()
    target_link_libraries(${target} PRIVATE addrix_pch_deps)
    target_precompile_headers(${target} REUSE_FROM addrix_pch_lib)
  endif()
endfunction()
