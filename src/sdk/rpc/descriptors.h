#ifndef ADDRIX_SDK_RPC_DESCRIPTORS_H_
#define ADDRIX_SDK_RPC_DESCRIPTORS_H_

#include <google/protobuf/descriptor.h>

#include <string>
#include <string_view>
#include <vector>

#include "sdk/rpc/error.h"

namespace sdk::rpc {

// "/<package>.<Service>/<Method>", the name a call carries on the wire,
// with the method spelt as in the schema ("/corvane.apis.common.FileHandler/walkDir").
std::string FullMethodName(const google::protobuf::MethodDescriptor& method);

// The gzip-compressed serialized descriptor (FileDescriptorProto) of a schema
// file registered in the generated pool, by its path ("common/users.proto").
// Made on the first request for that file, once even when tasks ask
// together; every call returns the same bytes (the same object). Null when
// no such file is registered.
const std::string* CompressedDescriptor(std::string_view file);

// Position of a message (or enum) in its file: its index among the file's
// top-level types, then among its parent's nested types at each level
// ({11, 0} for the first nested message of the twelfth top-level message).
std::vector<int> MessageIndexPath(const google::protobuf::Descriptor& message);
std::vector<int> EnumIndexPath(const google::protobuf::EnumDescriptor& e);

// Checks that every compiled schema file (sdk::SchemaFiles()) is registered
// in the generated descriptor pool; the error names the first missing one.
// A program calls it at start-up: a missing file means its generated code was
// not linked in.
Error CheckSchemaFiles();
Error CheckSchemaFiles(const std::vector<std::string>& files);

}  // namespace sdk::rpc

#endif  // ADDRIX_SDK_RPC_DESCRIPTORS_H_
