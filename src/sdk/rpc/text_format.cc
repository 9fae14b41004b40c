/*
 * Sets up a protobuf text printer for one line in schema order, keeping UTF-8 text readable, then
 * trims the blanks left at the end.
 */
#include "sdk/rpc/text_format.h"

#include <google/protobuf/text_format.h>

namespace sdk::rpc {

std::string OneLineText(const google::protobuf::Message& message) {
  google::protobuf::TextFormat::Printer printer;
  printer.SetSingleLineMode(true);
  printer.SetPrintMessageFieldsInIndexOrder(true);
  printer.SetUseUtf8StringEscaping(true);
  std::string out;
  printer.PrintToString(message, &out);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace sdk::rpc
