addrix_test(exportimport_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/exportimport_test.cc LIBS e2e_service PCH)
target_compile_definitions(exportimport_test PRIVATE ADDRIX_SOURCE_DIR_PATH="${PROJECT_SOURCE_DIR}")
