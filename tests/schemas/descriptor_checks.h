// Helpers shared by the schema checks: look-ups in the generated descriptor
// pool, walks over a file's messages, index paths, field labels and method
// stream kinds, and the check of a service's method table.

#ifndef ADDRIX_TESTS_SCHEMAS_DESCRIPTOR_CHECKS_H_
#define ADDRIX_TESTS_SCHEMAS_DESCRIPTOR_CHECKS_H_

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>

namespace schemas {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using google::protobuf::MethodDescriptor;
using google::protobuf::ServiceDescriptor;

inline constexpr char kEmpty[] = "google/protobuf/empty.proto";
inline constexpr char kTimestamp[] = "google/protobuf/timestamp.proto";

const DescriptorPool& Pool();

// The registered file at `path` (under schemas/), or nullptr.
const FileDescriptor* File(const std::string& path);

// The whitespace-separated words of `text`, for compact tables of names.
std::vector<std::string> Words(const std::string& text);

// Calls fn on the message and on every message nested in it (map entries
// included), depth first in declaration order.
void ForEachMessage(const Descriptor* m, const std::function<void(const Descriptor*)>& fn);
// The same for every top-level message of the file.
void ForEachMessage(const FileDescriptor* f, const std::function<void(const Descriptor*)>& fn);

// Index path from the file, as the deprecated descriptor accessors hand it out.
std::vector<int> PathOf(const Descriptor* m);
std::vector<int> PathOf(const EnumDescriptor* e);

enum class Kind { kUnary, kServerStream, kClientStream, kBidi };
Kind KindOf(const MethodDescriptor* m);
std::ostream& operator<<(std::ostream& os, Kind k);

// kOneof: member of a real (not synthetic) oneof; kOptional: proto3 optional.
enum class Label { kSingular, kOptional, kRepeated, kOneof };
Label LabelOf(const FieldDescriptor* f);
std::ostream& operator<<(std::ostream& os, Label l);

// The full name of a field's message or enum type, else its scalar type name.
std::string TypeOf(const FieldDescriptor* f);

struct MethodRow {
  std::string name;
  // "Empty" (google.protobuf.Empty), a full name, or a name in the service's
  // own package.
  std::string request;
  std::string reply;
  Kind kind;
};

// Checks the methods of `service` (a full name) against `rows`, one row per
// method in declaration order. The wire name of each method is "/" + service
// + "/" + name, so this also checks the paths the stubs use.
void ExpectMethods(const std::string& service, const std::vector<MethodRow>& rows);

}  // namespace schemas

#endif  // ADDRIX_TESTS_SCHEMAS_DESCRIPTOR_CHECKS_H_
