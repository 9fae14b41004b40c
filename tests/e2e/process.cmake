# The service and stand-in programs at the platform's fixed paths, in a
# private mount namespace (skipped where one cannot be made).
add_test(NAME service_process
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/process_test.sh ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR})
set_tests_properties(service_process PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
