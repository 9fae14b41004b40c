/*
 * Tests the descriptor helpers, the enum and one-line text printers and the schema file list
 * against the generated code linked into the test program. One group of tests compares a helper's
 * answer with literals, so a schema edit that moves a name, number, position or declaration shows
 * up as a failure here. The compression tests instead take the expected bytes from protobuf's
 * generated pool and unpack the helper's result with Gunzip. The pool is shared by the whole
 * process and gives null for a name it does not hold, which points at linking or a renamed schema
 * item rather than at the helper.
 */
#include "sdk/rpc/descriptors.h"

#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <set>
#include <thread>

#include "baseos/driver.pb.h"
#include "baseos/qserver.pb.h"
#include "common/box.pb.h"
#include "common/end_device.pb.h"
#include "common/message.pb.h"
#include "common/security_context.pb.h"
#include "common/users.pb.h"
#include "echo.pb.h"
#include "localdevice/config.pb.h"
#include "localdevice/contacts.pb.h"
#include "localdevice/permission.pb.h"
#include "localdevice/photo.pb.h"
#include "localdevice/remote-control.pb.h"
#include "sdk/rpc/enum_text.h"
#include "sdk/rpc/text_format.h"
#include "sdk/schema_files.h"
#include "sys/package_manager.pb.h"

namespace sdk::rpc {
namespace {

using google::protobuf::DescriptorPool;
namespace cm = corvane::apis::common;
namespace ld = corvane::apis::localdevice;
namespace sy = corvane::apis::sys;
namespace dm = corvane::boxservice::daemon;

// Unpacks one gzip stream held wholly in memory. Damaged or cut-off input, and empty input too,
// ends the loop with a code other than Z_STREAM_END and yields "<corrupt>", so the caller's
// comparison fails with a readable value instead of a partial descriptor.
std::string Gunzip(const std::string& gz) {
  z_stream zs{};
  // 15 is the largest window, and adding 16 makes zlib accept only a gzip header and trailer, so a
  // plain zlib stream would be rejected.
  inflateInit2(&zs, 15 + 16);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  zs.avail_in = static_cast<uInt>(gz.size());
  std::string out;
  char buf[4096];
  int rc;
  // All input is handed over once, before the loop; only the output buffer is renewed. Z_OK means
  // there is more to do, and both the end of the stream and an error leave the loop.
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    // avail_out is what inflate left unused, so the difference is what it wrote. A 10000-byte
    // descriptor arrives as 4096, 4096 and 1808 bytes, the last together with Z_STREAM_END, which
    // is why the append comes before the test of rc.
    out.append(buf, sizeof buf - zs.avail_out);
  } while (rc == Z_OK);
  inflateEnd(&zs);
  return rc == Z_STREAM_END ? out : "<corrupt>";
}

// The expected strings are written out in full rather than built from the first two columns, so a
// change of separator or of letter case in FullMethodName cannot slip through.
TEST(RpcDescriptorsTest, FullMethodNamesOfTheCallsTheServiceMakes) {
  const struct {
    const char* service;
    const char* method;
    const char* full;
  } cases[] = {
      {"corvane.apis.common.UserManager", "ListUIDs", "/corvane.apis.common.UserManager/ListUIDs"},
      {"corvane.apis.common.EndDeviceService", "ListEndDevices",
       "/corvane.apis.common.EndDeviceService/ListEndDevices"},
      {"corvane.apis.localdevice.PermissionManager", "RequestAuthToken",
       "/corvane.apis.localdevice.PermissionManager/RequestAuthToken"},
      {"corvane.apis.localdevice.ContactsManager", "ListContactsStream",
       "/corvane.apis.localdevice.ContactsManager/ListContactsStream"},
      {"corvane.apis.localdevice.ContactsManager", "ListContacts",
       "/corvane.apis.localdevice.ContactsManager/ListContacts"},
  };
  for (const auto& c : cases) {
    const auto* service = DescriptorPool::generated_pool()->FindServiceByName(c.service);
    // ASSERT leaves the test at once, since the next lookup goes through this pointer.
    ASSERT_NE(service, nullptr) << c.service;
    const auto* method = service->FindMethodByName(c.method);
    ASSERT_NE(method, nullptr) << c.method;
    EXPECT_EQ(FullMethodName(*method), c.full);
  }
}

// Peers identify a field by its number, not its name, so a renumbered field would still compile
// here and yet be misread by the other side. The names must match the schema letter for letter,
// including "unique_deivce_id"; correcting the spelling only in this table makes the lookup return
// null.
TEST(RpcDescriptorsTest, FieldNumbersOfTheMessagesOnTheWire) {
  const struct {
    const google::protobuf::Descriptor* message;
    const char* field;
    int number;
  } cases[] = {
      {cm::ListUIDsReply::descriptor(), "uids", 1},
      {cm::ListEndDeviceRequest::descriptor(), "uid", 1},
      {cm::ListEndDeviceReply::descriptor(), "devices", 1},
      {cm::EndDevice::descriptor(), "is_online", 2},
      {cm::EndDevice::descriptor(), "device_api_url", 3},
      {cm::EndDevice::descriptor(), "unique_deivce_id", 4},
      {cm::EndDevice::descriptor(), "model", 5},
      {cm::EndDevice::descriptor(), "name", 6},
      {cm::EndDevice::descriptor(), "is_mobile", 8},
      {ld::Contact::descriptor(), "id", 1},
      {ld::Contact::descriptor(), "name", 2},
      {ld::Contact::descriptor(), "phones", 3},
      {ld::ListContactsReply::descriptor(), "contacts", 1},
      {ld::ListContactsStreamRequest::descriptor(), "batch_size", 1},
      {ld::RequestAuthTokenRequest::descriptor(), "box_cert", 1},
      {ld::RequestAuthTokenRequest::descriptor(), "app_cert", 2},
      {ld::RequestAuthTokenRequest::descriptor(), "signature", 3},
      {ld::RequestAuthTokenResponse::descriptor(), "token", 1},
      {ld::RequestAuthTokenResponse::descriptor(), "deadline", 2},
  };
  for (const auto& c : cases) {
    const auto* field = c.message->FindFieldByName(c.field);
    ASSERT_NE(field, nullptr) << c.message->full_name() << "." << c.field;
    EXPECT_EQ(field->number(), c.number) << c.message->full_name() << "." << c.field;
  }
}

// Values are cast from plain numbers to stand for ones the enum does not name. The number is
// printed in signed decimal, so -7 keeps its sign.
TEST(RpcDescriptorsTest, EnumStringNamesKnownValuesAndNumbersUnknownOnes) {
  EXPECT_EQ(EnumString(cm::ACCESS_ENDDEVICE), "ACCESS_ENDDEVICE");
  EXPECT_EQ(EnumString(static_cast<cm::Permission>(3)), "3");
  EXPECT_EQ(EnumString(cm::USER_DOCUMENT), "USER_DOCUMENT");
  EXPECT_EQ(EnumString(ld::USER_CONFIG), "USER_CONFIG");
  EXPECT_EQ(EnumString(static_cast<ld::Permission>(-7)), "-7");
  EXPECT_EQ(EnumString(cm::ROLE_ADMIN), "ROLE_ADMIN");
}

TEST(RpcDescriptorsTest, CompressedDescriptorIsTheGzippedFileDescriptorMadeOnce) {
  for (const char* file : {"common/users.proto", "localdevice/contacts.proto"}) {
    const std::string* gz = CompressedDescriptor(file);
    ASSERT_NE(gz, nullptr) << file;
    // Guards the two index reads below.
    ASSERT_GE(gz->size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>((*gz)[0]), 0x1f);  // gzip magic
    // The cast matters where char is signed: the byte 0x8b would then read as -117 and never equal
    // 139.
    EXPECT_EQ(static_cast<unsigned char>((*gz)[1]), 0x8b);

    google::protobuf::FileDescriptorProto expected;
    DescriptorPool::generated_pool()->FindFileByName(file)->CopyTo(&expected);
    // Compares serialized bytes, not parsed messages, so the helper has to compress the same
    // serialization that CopyTo and SerializeAsString give here.
    EXPECT_EQ(Gunzip(*gz), expected.SerializeAsString()) << file;
  }
  EXPECT_EQ(CompressedDescriptor("no/such.proto"), nullptr);
}

// The test above asks for two other files, so in declaration order these threads are the first
// here to request this one and compete to create it. Equality is checked on pointers: equal bytes
// in two separate objects would fail.
TEST(RpcDescriptorsTest, CompressedDescriptorIsTheSameForConcurrentCallers) {
  const char* file = "localdevice/permission.proto";
  // Sized before any thread starts, so the vector never reallocates and each thread writes only
  // its own slot without a lock.
  std::vector<const std::string*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    // i is captured by value because the loop goes on changing it while the thread runs; seen and
    // file outlive the threads, which are joined below.
    threads.emplace_back([&, i] { seen[i] = CompressedDescriptor(file); });
  }
  // Joining first makes the threads' writes visible to the reads that follow.
  for (auto& t : threads) t.join();
  for (const auto* p : seen) EXPECT_EQ(p, seen[0]);
  EXPECT_EQ(CompressedDescriptor(file), seen[0]);
}

// Indexes count from zero: {3} is the fourth top-level message of its file, and {2, 0} is the
// first type nested in the third. Inserting a type ahead of one of these in the schema shifts its
// path and changes the expected value.
TEST(RpcDescriptorsTest, IndexPathsOfTopLevelAndNestedTypes) {
  EXPECT_EQ(MessageIndexPath(*ld::RequestAuthTokenRequest::descriptor()), (std::vector<int>{3}));
  const auto* entry = ld::ListPermissionsReply::descriptor()->FindNestedTypeByName("ResultEntry");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(MessageIndexPath(*entry), (std::vector<int>{2, 0}));
  EXPECT_EQ(EnumIndexPath(*cm::UserClass_descriptor()), (std::vector<int>{1}));
}

TEST(RpcDescriptorsTest, CheckSchemaFilesFindsEveryCompiledFileAndNamesAMissingOne) {
  // With an empty list the check below would have nothing to look up and would prove nothing.
  ASSERT_FALSE(SchemaFiles().empty());
  const Error ok = CheckSchemaFiles();
  // An Error converts to true when it holds a failure, so EXPECT_FALSE asks for success.
  EXPECT_FALSE(ok) << ok.text();
  // The first name is registered and the other two are not; the expected text names only the
  // earlier of the two, so the order of the list matters.
  const Error missing = CheckSchemaFiles({"common/users.proto", "common/nowhere.proto", "x.proto"});
  EXPECT_EQ(missing.text(), "schema file not registered: common/nowhere.proto");
}

// n is set before text, yet text is printed first, so the order of the setter calls has no
// influence. Non-ASCII text is expected as it is, not as escapes.
TEST(RpcDescriptorsTest, OneLineTextFollowsDeclarationOrder) {
  addrix::rpctest::Note note;
  note.set_n(3);
  note.set_text("张三");
  note.set_mood(addrix::rpctest::MOOD_GLAD);
  EXPECT_EQ(OneLineText(note), "text: \"张三\" n: 3 mood: MOOD_GLAD");

  cm::ListEndDeviceReply reply;
  auto* d = reply.add_devices();
  d->set_unique_deivce_id("p1");
  d->set_is_online(true);
  // A nested message is printed in braces on the same line, and fields left unset, such as the
  // device's name, do not appear.
  EXPECT_EQ(OneLineText(reply), "devices { is_online: true unique_deivce_id: \"p1\" }");
  EXPECT_EQ(OneLineText(cm::ListUIDsRequest()), "");
}

// Every schema file of the platform, each compiled in once.
const char* const kPlatformSchemaFiles[] = {
    "common/security_context.proto", "common/users.proto", "common/end_device.proto",
    "common/box.proto", "common/iscsi.proto", "common/gateway.proto", "common/apk_shell.proto",
    "common/browseronly.proto", "common/media_meta.proto", "common/file_handler.proto",
    "common/filetrans.proto", "common/peripheral_device.proto", "common/message.proto",
    "localdevice/contacts.proto", "localdevice/permission.proto", "localdevice/config.proto",
    "localdevice/device.proto", "localdevice/network.proto", "localdevice/client.proto",
    "localdevice/dialog.proto", "localdevice/cloud-driver.proto", "localdevice/oneway-sync.proto",
    "localdevice/ble.proto", "localdevice/local-launch.proto", "localdevice/photo.proto",
    "localdevice/remote-control.proto", "localdevice/remote-input-method.proto",
    "sys/stats/cgroup_metrics.proto", "sys/package_manager.proto", "sys/tvos.proto", "sys/btrfs.proto",
    "sys/dirmon.proto", "sys/ingress.proto", "sys/version.proto", "sys/devopt.proto", "sys/event.proto",
    "sys/btled.proto", "sys/hal.proto", "sys/network_manager.proto", "baseos/qserver.proto",
    "baseos/driver.proto", "baseos/fault-fix.proto", "baseos/osupgrader.proto", "baseos/power.proto",
};

// Ties the hand-written list above to SchemaFiles(): adding or removing a schema file means
// changing both.
TEST(RpcDescriptorsTest, EveryPlatformSchemaFileIsCheckedRegisteredAndCompressed) {
  // The start-up check covers exactly these files, each once.
  std::vector<std::string> compiled = SchemaFiles();
  std::vector<std::string> expected(std::begin(kPlatformSchemaFiles), std::end(kPlatformSchemaFiles));
  // Sorting both sides makes the comparison independent of order but keeps duplicates, so a file
  // listed twice on one side still fails.
  std::sort(compiled.begin(), compiled.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(compiled, expected);
  const Error check = CheckSchemaFiles();
  EXPECT_FALSE(check) << check.text();

  for (const char* file : kPlatformSchemaFiles) {
    // Adds the file name to any failure in this round of the loop, since the checks below do not
    // print it.
    SCOPED_TRACE(file);
    const auto* fd = DescriptorPool::generated_pool()->FindFileByName(file);
    ASSERT_NE(fd, nullptr);
    const std::string* gz = CompressedDescriptor(file);
    ASSERT_NE(gz, nullptr);
    google::protobuf::FileDescriptorProto proto;
    fd->CopyTo(&proto);
    EXPECT_EQ(Gunzip(*gz), proto.SerializeAsString());
    EXPECT_EQ(CompressedDescriptor(file), gz);  // made once
  }
}

// Printing by field number would put memory_vendor (12) ahead of cpu_usage (19); the expected text
// has them the other way round, as declared. The C++ setters are in lower case, while the text
// keeps the schema's spelling, such as "boxId".
TEST(RpcDescriptorsTest, OneLineTextOfPlatformMessagesFollowsDeclarationOrder) {
  // Each message declares a field ahead of one with a lower number.
  cm::BoxInfo box;
  box.set_memory_vendor("Acme");  // 12, declared after cpu_usage
  box.set_cpu_usage(0.5f);        // 19
  box.set_udid("b1");
  ld::GetUserConfigRequest config;
  config.set_configkey("theme");  // 3, declared after appId
  config.set_appid("contacts");   // 4
  config.set_boxid("box");
  sy::InstallRequest install;
  install.set_appid("a1");  // 1, declared third
  install.set_url("https://example.com/a.vbx");
  const struct {
    // A reference, because Message is abstract; the messages are locals declared above and outlive
    // the table.
    const google::protobuf::Message& message;
    const char* text;
  } cases[] = {
      {box, R"(udid: "b1" cpu_usage: 0.5 memory_vendor: "Acme")"},
      {config, R"(boxId: "box" appId: "contacts" configKey: "theme")"},
      {install, R"(url: "https://example.com/a.vbx" appid: "a1")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OneLineText(c.message), c.text) << c.message.GetTypeName();
  }
}

TEST(RpcDescriptorsTest, EnumStringPrintsUnknownNumbersOfEveryPackage) {
  const struct {
    // Held as a string because EnumString returns a temporary; a const char* into it would dangle
    // once the table is built.
    std::string text;
    const char* want;
  } cases[] = {
      {EnumString(cm::USER_NO_TRUSTDEVICE), "USER_NO_TRUSTDEVICE"},
      {EnumString(static_cast<cm::MsgType>(8)), "8"},
      {EnumString(static_cast<cm::HandleNoTrustDeviceUserRequest_Answer>(-1)), "-1"},
      {EnumString(ld::TAKEN_DATE_ASC), "TAKEN_DATE_ASC"},
      {EnumString(static_cast<ld::PhotoMetasSortType>(40)), "40"},
      {EnumString(static_cast<ld::InputEvent>(2)), "KEY_F11"},
      {EnumString(static_cast<ld::InputEvent>(100000)), "100000"},
      {EnumString(sy::Failed), "Failed"},
      {EnumString(static_cast<sy::AppStatus>(6)), "6"},
      {EnumString(static_cast<sy::DialerRole>(7)), "7"},
      {EnumString(dm::smart_fan), "smart_fan"},
      {EnumString(static_cast<dm::DriverFanMode>(3)), "3"},  // the gap before smart_fan
  };
  // Both columns are text, so a failure shows what was printed beside what was wanted.
  for (const auto& c : cases) EXPECT_EQ(c.text, c.want);
}

}  // namespace
}  // namespace sdk::rpc
