/*
 * Reads the descriptors that generated protobuf code registers in the process-wide pool and
 * reduces them to values a test can compare: index paths, stream kinds, labels, type names and
 * word lists. Look-ups by name give null when nothing matches, so a caller tests the result before
 * using it. The method table check builds on the rest: it finds the service, qualifies the short
 * type names of each row and compares stream kinds.
 */
#include "tests/schemas/descriptor_checks.h"

#include <sstream>

#include <gtest/gtest.h>

namespace schemas {

const DescriptorPool& Pool() { return *DescriptorPool::generated_pool(); }

const FileDescriptor* File(const std::string& path) { return Pool().FindFileByName(path); }

std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

void ForEachMessage(const Descriptor* m, const std::function<void(const Descriptor*)>& fn) {
  fn(m);
  for (int i = 0; i < m->nested_type_count(); ++i) ForEachMessage(m->nested_type(i), fn);
}

void ForEachMessage(const FileDescriptor* f, const std::function<void(const Descriptor*)>& fn) {
  for (int i = 0; i < f->message_type_count(); ++i) ForEachMessage(f->message_type(i), fn);
}

std::vector<int> PathOf(const Descriptor* m) {
  std::vector<int> path;
  // Climbs from the message outwards and inserts at the front, so the outermost index comes first:
  // the first message nested in the file's fifteenth gives {14, 0}.
  for (; m != nullptr; m = m->containing_type()) path.insert(path.begin(), m->index());
  return path;
}

std::vector<int> PathOf(const EnumDescriptor* e) {
  // A top-level enum has no containing type, so the path starts empty and the result is its own
  // index alone, such as {2}.
  std::vector<int> path = PathOf(e->containing_type());
  path.push_back(e->index());
  return path;
}

Kind KindOf(const MethodDescriptor* m) {
  if (m->client_streaming()) return m->server_streaming() ? Kind::kBidi : Kind::kClientStream;
  return m->server_streaming() ? Kind::kServerStream : Kind::kUnary;
}

std::ostream& operator<<(std::ostream& os, Kind k) {
  switch (k) {
    case Kind::kUnary: return os << "unary";
    case Kind::kServerStream: return os << "server stream";
    case Kind::kClientStream: return os << "client stream";
    case Kind::kBidi: return os << "bidirectional";
  }
  return os;
}

Label LabelOf(const FieldDescriptor* f) {
  if (f->is_repeated()) return Label::kRepeated;
  // Passes over the synthetic oneof of a proto3 optional field, which then reaches the next test.
  if (f->real_containing_oneof() != nullptr) return Label::kOneof;
  if (f->has_optional_keyword()) return Label::kOptional;
  return Label::kSingular;
}

std::ostream& operator<<(std::ostream& os, Label l) {
  switch (l) {
    case Label::kSingular: return os << "singular";
    case Label::kOptional: return os << "optional";
    case Label::kRepeated: return os << "repeated";
    case Label::kOneof: return os << "oneof";
  }
  return os;
}

std::string TypeOf(const FieldDescriptor* f) {
  if (f->message_type() != nullptr) return f->message_type()->full_name();
  if (f->enum_type() != nullptr) return f->enum_type()->full_name();
  return f->type_name();
}

namespace {

std::string Qualify(const ServiceDescriptor* s, const std::string& type) {
  if (type == "Empty") return "google.protobuf.Empty";
  if (type.find('.') != std::string::npos) return type;
  return s->file()->package() + "." + type;
}

}  // namespace

void ExpectMethods(const std::string& service, const std::vector<MethodRow>& rows) {
  SCOPED_TRACE(service);
  const ServiceDescriptor* s = Pool().FindServiceByName(service);
  ASSERT_NE(s, nullptr) << "no such service";
  // Stops here on a count mismatch, since rows is indexed by the method count below.
  ASSERT_EQ(s->method_count(), static_cast<int>(rows.size()));
  for (int i = 0; i < s->method_count(); ++i) {
    const MethodDescriptor* m = s->method(i);
    const MethodRow& want = rows[i];
    SCOPED_TRACE(want.name);
    EXPECT_EQ(m->name(), want.name) << "method " << i;
    EXPECT_EQ(m->input_type()->full_name(), Qualify(s, want.request));
    EXPECT_EQ(m->output_type()->full_name(), Qualify(s, want.reply));
    EXPECT_EQ(KindOf(m), want.kind);
  }
}

}  // namespace schemas
