# addrix_test(<name> SOURCES <files> [LIBS <targets>] [PCH])
#   A GoogleTest program beside the code it tests. Anything that touches the
#   platform API gets the generated schema code by linking addrix_sdk (or
#   addrix_schemas). PCH uses the precompiled SDK headers (for tests that
#   include them); the others use GoogleTest's alone. A later
#   addrix_use_pch(<name> SDK) replaces either.
function(addrix_test name)
  cmake_parse_arguments(T "PCH" "" "SOURCES;LIBS" ${ARGN})
  if(T_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "addrix_test(${name}): unknown arguments ${T_UNPARSED_ARGUMENTS}")
  endif()
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR})
  if(T_PCH)
    addrix_use_pch(${name} TEST)
  else()
    addrix_use_pch(${name} GTEST)
  endif()
  # Where the tests find the repository. Only the few that need it compile
  # the path in (ADDRIX_SOURCE_DIR_PATH): a path in the flags keeps a clone in
  # another folder from reusing the compiler cache.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "ADDRIX_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()
