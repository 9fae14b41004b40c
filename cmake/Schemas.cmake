# Code generation for the platform schemas.
#
# addrix_schema_unit(<target> PROTOS <paths under schemas/> [GRPC <paths>])
#   Runs protoc on every file of PROTOS (messages, enums, descriptors) and the
#   gRPC plugin only on the files listed under GRPC (those whose services have
#   a typed client; each must also be in PROTOS). The result is an OBJECT
#   library. A listed file that does not exist stops the configuration: the
#   start-up schema check compares the registered files against these lists,
#   so a file silently left out would go unnoticed there.
#
# addrix_schemas is what consumers link (addrix_sdk does, so its users need
# nothing else): every unit's objects in one archive that is linked whole,
# because each schema file registers with the generated descriptor pool from
# a static initializer even when no code refers to it.

set(ADDRIX_SCHEMA_DIR ${PROJECT_SOURCE_DIR}/schemas)
set(ADDRIX_SCHEMA_GEN_DIR ${PROJECT_BINARY_DIR}/gen)
file(MAKE_DIRECTORY ${ADDRIX_SCHEMA_GEN_DIR})
set_property(GLOBAL PROPERTY ADDRIX_SCHEMA_UNITS "")
set_property(GLOBAL PROPERTY ADDRIX_SCHEMA_FILES "")

function(addrix_schema_unit target)
  cmake_parse_arguments(U "" "" "PROTOS;GRPC" ${ARGN})
  if(U_UNPARSED_ARGUMENTS OR NOT U_PROTOS)
    message(FATAL_ERROR "addrix_schema_unit(${target}): expected PROTOS <files> [GRPC <files>], "
                        "got ${ARGN}")
  endif()
  foreach(p IN LISTS U_GRPC)
    if(NOT p IN_LIST U_PROTOS)
      message(FATAL_ERROR "addrix_schema_unit(${target}): GRPC file ${p} is not in PROTOS")
    endif()
  endforeach()
  set(deps)
  foreach(p IN LISTS U_PROTOS)
    if(NOT EXISTS ${ADDRIX_SCHEMA_DIR}/${p})
      message(FATAL_ERROR "addrix_schema_unit(${target}): no schema file ${ADDRIX_SCHEMA_DIR}/${p}")
    endif()
    list(APPEND deps ${ADDRIX_SCHEMA_DIR}/${p})
  endforeach()
  set(srcs)
  set(message_srcs)
  foreach(p IN LISTS U_PROTOS)
    string(REGEX REPLACE "\\.proto$" "" base ${p})
    set(outs ${ADDRIX_SCHEMA_GEN_DIR}/${base}.pb.cc ${ADDRIX_SCHEMA_GEN_DIR}/${base}.pb.h)
    set(grpc_args)
    if(p IN_LIST U_GRPC)
      list(APPEND outs ${ADDRIX_SCHEMA_GEN_DIR}/${base}.grpc.pb.cc ${ADDRIX_SCHEMA_GEN_DIR}/${base}.grpc.pb.h)
      set(grpc_args --grpc_out=${ADDRIX_SCHEMA_GEN_DIR}
                    --plugin=protoc-gen-grpc=$<TARGET_FILE:gRPC::grpc_cpp_plugin>)
    endif()
    # Generated code names the types it imports, so any file of the unit is
    # an input.
    add_custom_command(
      OUTPUT ${outs}
      COMMAND protobuf::protoc -I ${ADDRIX_SCHEMA_DIR} --cpp_out=${ADDRIX_SCHEMA_GEN_DIR} ${grpc_args}
              ${ADDRIX_SCHEMA_DIR}/${p}
      DEPENDS ${deps} protobuf::protoc gRPC::grpc_cpp_plugin
      COMMENT "protoc ${p}"
      VERBATIM)
    list(FILTER outs INCLUDE REGEX "\\.cc$")
    list(APPEND srcs ${outs})
    list(APPEND message_srcs ${ADDRIX_SCHEMA_GEN_DIR}/${base}.pb.cc)
    set_property(GLOBAL APPEND PROPERTY ADDRIX_SCHEMA_FILES ${p})
  endforeach()
  # Every source spends most of its compile time in the same heavy headers,
  # so they are compiled a batch at a time: the gRPC sources as CMake's unity
  # batches, the message sources in batches of their own (below).
  _addrix_schema_message_batches(${target} batches ${message_srcs})
  add_library(${target} OBJECT ${srcs} ${batches})
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  set_source_files_properties(${message_srcs} PROPERTIES HEADER_FILE_ONLY ON)
  set_source_files_properties(${batches} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  target_include_directories(${target} PUBLIC ${ADDRIX_SCHEMA_GEN_DIR})
  target_link_libraries(${target} PUBLIC gRPC::grpc++ protobuf::libprotobuf)
  # protoc's output is third-party code: not ours to warn about (this also
  # keeps ADDRIX_WERROR from failing on it).
  target_compile_options(${target} PRIVATE -w)
  set_property(GLOBAL APPEND PROPERTY ADDRIX_SCHEMA_UNITS ${target})
endfunction()

# _addrix_schema_message_batches(<target> <out-var> <message sources>)
#   Writes one source per ADDRIX_SCHEMA_BATCH_SIZE message sources that
#   includes them in order (so they register in the same order), and sets
#   <out-var> to those files. protoc gives every message source the same two
#   file-level static names (schemas, file_default_instances): each source's
#   are renamed around its include. The library headers and the sources' own
#   headers come first, so no header is read with a rename in force.
set(ADDRIX_SCHEMA_BATCH_SIZE 8)
set(ADDRIX_PROTOBUF_SOURCE_HEADERS
  google/protobuf/io/coded_stream.h google/protobuf/extension_set.h google/protobuf/wire_format_lite.h
  google/protobuf/descriptor.h google/protobuf/generated_message_reflection.h
  google/protobuf/reflection_ops.h google/protobuf/wire_format.h)

function(_addrix_schema_message_batches target out_var)
  set(batches)
  set(sources ${ARGN})
  list(LENGTH sources count)
  set(first 0)
  set(index 0)
  while(first LESS count)
    list(SUBLIST sources ${first} ${ADDRIX_SCHEMA_BATCH_SIZE} batch)
    math(EXPR first "${first} + ${ADDRIX_SCHEMA_BATCH_SIZE}")
    set(text "// Generated by cmake/Schemas.cmake: protoc message sources compiled as one unit.\n")
    foreach(h IN LISTS ADDRIX_PROTOBUF_SOURCE_HEADERS)
      string(APPEND text "#include <${h}>\n")
    endforeach()
    # Paths relative to the generated folder: a clone elsewhere compiles
    # the same text (and reuses the compiler cache).
    list(TRANSFORM batch REPLACE "^${ADDRIX_SCHEMA_GEN_DIR}/" "")
    foreach(src IN LISTS batch)
      string(REGEX REPLACE "\\.cc$" ".h" header ${src})
      string(APPEND text "#include \"${header}\"\n")
    endforeach()
    foreach(src IN LISTS batch)
      string(MAKE_C_IDENTIFIER ${src} id)
      string(APPEND text
        "#define schemas addrix_schemas_${id}\n"
        "#define file_default_instances addrix_file_default_instances_${id}\n"
        "#include \"${src}\"\n"
        "#undef schemas\n"
        "#undef file_default_instances\n")
    endforeach()
    set(file ${ADDRIX_SCHEMA_GEN_DIR}/batches/${target}_${index}.cc)
    # Written only when its text changes, like every configured file.
    file(CONFIGURE OUTPUT ${file} CONTENT "${text}" @ONLY)
    list(APPEND batches ${file})
    math(EXPR index "${index} + 1")
  endwhile()
  set(${out_var} ${batches} PARENT_SCOPE)
endfunction()

# Called once, after every unit: the archive of all units, linked whole.
function(addrix_schema_library)
  get_property(units GLOBAL PROPERTY ADDRIX_SCHEMA_UNITS)
  set(objects)
  foreach(u IN LISTS units)
    list(APPEND objects $<TARGET_OBJECTS:${u}>)
  endforeach()
  add_library(addrix_schema_objects STATIC ${objects})
  target_include_directories(addrix_schema_objects PUBLIC ${ADDRIX_SCHEMA_GEN_DIR})
  target_link_libraries(addrix_schema_objects PUBLIC gRPC::grpc++ protobuf::libprotobuf)
  add_library(addrix_schemas INTERFACE)
  target_link_libraries(addrix_schemas INTERFACE "$<LINK_LIBRARY:WHOLE_ARCHIVE,addrix_schema_objects>")
endfunction()
