# The service and stand-in programs at the platform's fixed paths, in a
# private mount namespace (skipped where one cannot be made).
add_test(NAME service_process
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/process_test.sh ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR})
set_tests_properties(service_process PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)

# The same programs against faults of the machine: a removed database
# folder, a kill during a sync, a gateway that restarts after a long outage.
add_test(NAME service_machine_faults
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/machine_faults_test.sh ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR})
set_tests_properties(service_machine_faults PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 180)

# The same programs stopped by SIGTERM and SIGINT: the requests under way
# end, the database file is closed whole, a backup copied over it is used.
add_test(NAME service_orderly_stop
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/orderly_stop_test.sh ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR})
set_tests_properties(service_orderly_stop PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)

# The same programs while the database file is put in place or moved away,
# at rest or under load, and stopped on a full disk.
add_test(NAME service_database_file
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/database_file_test.sh ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR})
set_tests_properties(service_database_file PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 180)

# The same programs stopped while clients send a byte a second or keep an
# idle connection: the stop still ends within its bound.
add_test(NAME service_stop_slow_clients
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/stop_slow_clients_test.sh ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR})
set_tests_properties(service_stop_slow_clients PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
