# The service and stand-in programs as real programs at the platform's fixed
# paths, each script in a private mount namespace of its own (skipped where
# one cannot be made).
#   addrix_program_test(NAME SCRIPT TIMEOUT)
function(addrix_program_test name script timeout)
  add_test(NAME ${name}
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/${script} ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR})
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT ${timeout})
endfunction()

# Start-up, the plaintext override, a busy address, no gateway, the start line.
addrix_program_test(service_process process_test.sh 120)
# Faults of the machine: a removed database folder, a kill during a sync,
# files that cannot be written for a moment, a gateway that restarts after
# a long outage.
addrix_program_test(service_machine_faults machine_faults_test.sh 180)
# SIGTERM and SIGINT: the requests under way end, the database file is
# closed whole, a backup copied over it is used.
addrix_program_test(service_orderly_stop orderly_stop_test.sh 120)
# The database file put in place or moved away, at rest or under load, and
# a stop on a full disk.
addrix_program_test(service_database_file database_file_test.sh 300)
# A stop while clients send a byte a second or keep an idle connection: it
# still ends within its bound. Whole requests still waiting for a worker
# when the grace ends run no route.
addrix_program_test(service_stop_slow_clients stop_slow_clients_test.sh 120)
