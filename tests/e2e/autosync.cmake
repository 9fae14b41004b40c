# Sync settings, manual sync and device access over HTTP and gRPC, and the
# scheduled pass driven with an injected clock.
addrix_test(autosync_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/autosync_test.cc LIBS e2e_service PCH)
target_compile_definitions(autosync_test PRIVATE ADDRIX_SOURCE_DIR_PATH="${PROJECT_SOURCE_DIR}")
addrix_test(scheduler_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/scheduler_test.cc LIBS e2e_service PCH)
# The orderly stop with manual and scheduled syncs under way.
addrix_test(stop_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/stop_test.cc LIBS e2e_service PCH)
