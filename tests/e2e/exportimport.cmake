addrix_test(exportimport_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/exportimport_test.cc LIBS e2e_service PCH)
