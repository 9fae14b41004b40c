# Code generation for the platform schemas.
#
# addrix_schema_unit(<target> PROTOS <paths under schemas/> [GRPC <paths>])
#   Runs protoc on every file of PROTOS (messages, enums, descriptors) and the
#   gRPC plugin only on the files listed under GRPC (those whose services have
#   a typed client). The result is an OBJECT library: its objects are linked
#   whole into every program, so each schema file registers with the generated
#   descriptor pool even when no code refers to it.

set(ADDRIX_SCHEMA_DIR ${PROJECT_SOURCE_DIR}/schemas)
set(ADDRIX_SCHEMA_GEN_DIR ${PROJECT_BINARY_DIR}/gen)
file(MAKE_DIRECTORY ${ADDRIX_SCHEMA_GEN_DIR})
set_property(GLOBAL PROPERTY ADDRIX_SCHEMA_UNITS "")
set_property(GLOBAL PROPERTY ADDRIX_SCHEMA_FILES "")

function(addrix_schema_unit target)
  cmake_parse_arguments(U "" "" "PROTOS;GRPC" ${ARGN})
  set(srcs)
  set(deps)
  set(present)
  # Files not written yet are skipped, so a unit can list its whole package.
  foreach(p IN LISTS U_PROTOS)
    if(EXISTS ${ADDRIX_SCHEMA_DIR}/${p})
      list(APPEND present ${p})
      list(APPEND deps ${ADDRIX_SCHEMA_DIR}/${p})
    endif()
  endforeach()
  set(U_PROTOS ${present})
  if(NOT U_PROTOS)
    return()
  endif()
  foreach(p IN LISTS U_PROTOS)
    string(REGEX REPLACE "\\.proto$" "" base ${p})
    set(outs ${ADDRIX_SCHEMA_GEN_DIR}/${base}.pb.cc ${ADDRIX_SCHEMA_GEN_DIR}/${base}.pb.h)
    set(grpc_args)
    if(p IN_LIST U_GRPC)
      list(APPEND outs ${ADDRIX_SCHEMA_GEN_DIR}/${base}.grpc.pb.cc ${ADDRIX_SCHEMA_GEN_DIR}/${base}.grpc.pb.h)
      set(grpc_args --grpc_out=${ADDRIX_SCHEMA_GEN_DIR}
                    --plugin=protoc-gen-grpc=$<TARGET_FILE:gRPC::grpc_cpp_plugin>)
    endif()
    add_custom_command(
      OUTPUT ${outs}
      COMMAND protobuf::protoc -I ${ADDRIX_SCHEMA_DIR} --cpp_out=${ADDRIX_SCHEMA_GEN_DIR} ${grpc_args}
              ${ADDRIX_SCHEMA_DIR}/${p}
      DEPENDS ${deps} protobuf::protoc gRPC::grpc_cpp_plugin
      COMMENT "protoc ${p}"
      VERBATIM)
    foreach(o IN LISTS outs)
      if(o MATCHES "\\.cc$")
        list(APPEND srcs ${o})
      endif()
    endforeach()
    set_property(GLOBAL APPEND PROPERTY ADDRIX_SCHEMA_FILES ${p})
  endforeach()
  add_library(${target} OBJECT ${srcs})
  target_include_directories(${target} PUBLIC ${ADDRIX_SCHEMA_GEN_DIR})
  target_link_libraries(${target} PUBLIC gRPC::grpc++ protobuf::libprotobuf)
  # Generated code is not ours to warn about.
  target_compile_options(${target} PRIVATE -w)
  set_property(GLOBAL APPEND PROPERTY ADDRIX_SCHEMA_UNITS ${target})
endfunction()

# Links every schema unit into <target>, so all schema files register.
function(addrix_link_schemas target)
  get_property(units GLOBAL PROPERTY ADDRIX_SCHEMA_UNITS)
  target_link_libraries(${target} PRIVATE ${units})
endfunction()
