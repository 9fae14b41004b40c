#include "sdk/rpc/descriptors.h"

#include <zlib.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include <google/protobuf/descriptor.pb.h>

#include "sdk/schema_files.h"

namespace sdk::rpc {

namespace {

using google::protobuf::DescriptorPool;

// gzip format (not raw zlib): window bits 15, plus 16 for the gzip wrapper.
std::string Gzip(const std::string& data) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::string();
  }
  std::string out(deflateBound(&zs, data.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return rc == Z_STREAM_END ? out : std::string();
}

struct CompressedEntry {
  std::once_flag once;
  std::string bytes;
};

}  // namespace

std::string FullMethodName(const google::protobuf::MethodDescriptor& method) {
  return "/" + method.service()->full_name() + "/" + method.name();
}

const std::string* CompressedDescriptor(std::string_view file) {
  const google::protobuf::FileDescriptor* fd =
      DescriptorPool::generated_pool()->FindFileByName(std::string(file));
  if (fd == nullptr) return nullptr;

  // Entries are created under the lock and never removed, so the returned
  // pointer stays valid for the life of the process.
  static std::mutex mu;
  static auto* entries = new std::map<std::string, std::unique_ptr<CompressedEntry>, std::less<>>();
  CompressedEntry* entry;
  {
    std::lock_guard<std::mutex> lock(mu);
    auto& slot = (*entries)[std::string(file)];
    if (!slot) slot = std::make_unique<CompressedEntry>();
    entry = slot.get();
  }
  std::call_once(entry->once, [&] {
    google::protobuf::FileDescriptorProto proto;
    fd->CopyTo(&proto);
    entry->bytes = Gzip(proto.SerializeAsString());
  });
  return &entry->bytes;
}

std::vector<int> MessageIndexPath(const google::protobuf::Descriptor& message) {
  std::vector<int> path;
  for (const auto* d = &message; d != nullptr; d = d->containing_type()) path.push_back(d->index());
  std::reverse(path.begin(), path.end());
  return path;
}

std::vector<int> EnumIndexPath(const google::protobuf::EnumDescriptor& e) {
  std::vector<int> path;
  if (e.containing_type() != nullptr) path = MessageIndexPath(*e.containing_type());
  path.push_back(e.index());
  return path;
}

Error CheckSchemaFiles() { return CheckSchemaFiles(sdk::SchemaFiles()); }

Error CheckSchemaFiles(const std::vector<std::string>& files) {
  for (const auto& f : files) {
    if (DescriptorPool::generated_pool()->FindFileByName(f) == nullptr) {
      return Error::New("schema file not registered: " + f);
    }
  }
  return Error();
}

}  // namespace sdk::rpc
