#ifndef ADDRIX_SDK_RPC_TEXT_FORMAT_H_
#define ADDRIX_SDK_RPC_TEXT_FORMAT_H_

#include <google/protobuf/message.h>

#include <string>

namespace sdk::rpc {

// A message in the protobuf text format on one line, fields in the order the
// schema declares them (ShortDebugString would order them by number), with
// no trailing blank: `uid: "u1" devices { name: "p" }`.
std::string OneLineText(const google::protobuf::Message& message);

}  // namespace sdk::rpc

#endif  // ADDRIX_SDK_RPC_TEXT_FORMAT_H_
