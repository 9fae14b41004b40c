addrix_test(schemas_sys_baseos_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sys_baseos_test.cc LIBS schema_checks)
