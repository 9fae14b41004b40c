addrix_test(history_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/history_test.cc LIBS e2e_service PCH)
