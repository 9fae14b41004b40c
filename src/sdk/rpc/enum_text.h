#ifndef ADDRIX_SDK_RPC_ENUM_TEXT_H_
#define ADDRIX_SDK_RPC_ENUM_TEXT_H_

#include <google/protobuf/descriptor.h>
#include <google/protobuf/generated_enum_reflection.h>

#include <string>

namespace sdk::rpc {

// The text of a value of any generated enum: its name in the schema, or its
// decimal number when the enum names no such value (a number received from a
// newer peer is kept as it came). protobuf's own Foo_Name() gives "" there.
template <class E>
  requires google::protobuf::is_proto_enum<E>::value
std::string EnumString(E value) {
  const int number = static_cast<int>(value);
  const google::protobuf::EnumValueDescriptor* v =
      google::protobuf::GetEnumDescriptor<E>()->FindValueByNumber(number);
  return v != nullptr ? v->name() : std::to_string(number);
}

}  // namespace sdk::rpc

#endif  // ADDRIX_SDK_RPC_ENUM_TEXT_H_
