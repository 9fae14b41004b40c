// Checks the registered descriptors of the common and local-device schema
// files against the platform's wire contract: file paths and imports,
// declaration order (which fixes index paths), field numbers, types and
// labels, method names and stream kinds, and the few options that matter.
// A transcription slip in a .proto file shows up here rather than as a
// silent wire incompatibility with the platform or a device.

#include <filesystem>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.pb.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "common/box.grpc.pb.h"
#include "common/file_handler.grpc.pb.h"
#include "common/filetrans.grpc.pb.h"
#include "common/iscsi.grpc.pb.h"
#include "common/message.grpc.pb.h"
#include "common/peripheral_device.grpc.pb.h"
#include "common/security_context.pb.h"
#include "localdevice/config.grpc.pb.h"
#include "localdevice/device.grpc.pb.h"
#include "localdevice/dialog.grpc.pb.h"
#include "localdevice/network.grpc.pb.h"
#include "localdevice/photo.grpc.pb.h"
#include "tests/schemas/descriptor_checks.h"

namespace schemas {
namespace {

// The twenty files these checks cover. Every sweep below walks all of them.
const std::vector<std::string> kFiles = {
    "common/box.proto",          "common/iscsi.proto",
    "common/gateway.proto",      "common/apk_shell.proto",
    "common/browseronly.proto",  "common/media_meta.proto",
    "common/file_handler.proto", "common/filetrans.proto",
    "common/peripheral_device.proto", "common/message.proto",
    "localdevice/config.proto",  "localdevice/device.proto",
    "localdevice/network.proto", "localdevice/client.proto",
    "localdevice/dialog.proto",  "localdevice/cloud-driver.proto",
    "localdevice/oneway-sync.proto", "localdevice/ble.proto",
    "localdevice/local-launch.proto", "localdevice/photo.proto",
};

// ---------------------------------------------------------------------------
// Files: registered by path, with package, imports in order, and the
// top-level messages and enums in declaration order (their index paths).

struct FileCase {
  // Lookup key for File(), so it must be the path the schema was registered under, folder
  // included: "common/box.proto", not "box.proto".
  std::string path;
  // Dotted package name without a trailing dot. The prefixes used further down, such as kC, add
  // the dot because they are joined directly to a type name.
  std::string package;
  // Compared as an ordered list, so the same imports in another order fail. photo.proto has
  // kTimestamp before kEmpty, while browseronly.proto has them the other way round.
  std::vector<std::string> imports;
  // A message's place in this list is its index from zero: in the box.proto row ShutdownRequest is
  // 7 and BootOption is 8, the numbers that the nested-type cases below rely on. Inserting a
  // message anywhere but at the end shifts those that follow.
  std::vector<std::string> messages;  // top level, in index order
  // Enums are counted apart from messages, so the first enum of a file has index 0 however many
  // messages come before it. Enums declared inside a message do not belong here; the nested-type
  // tests cover them.
  std::vector<std::string> enums;     // top level, in index order
  // Service names in declaration order. The media_meta.proto row has two, MediaMeta and Thumbnail;
  // the other rows have one.
  std::vector<std::string> services;
};

// Gives the expected shape of the files in kFiles, one row per file. A schema added to kFiles
// needs a row here too, because the sweeps walk kFiles while the file test walks these rows.
const std::vector<FileCase>& FileCases() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // and later calls reuse the same rows.
  static const std::vector<FileCase> cases = {
      {"common/box.proto", "corvane.apis.common", {kEmpty},
       {"BoxInfo", "FanStatus", "FanInfoResponse", "ChangeDisplayNameRequest",
        "ChangePowerLedRequest", "ChangeTimeZoneRequest", "GetTimeZoneResponse",
        "ShutdownRequest", "BootOption"},
       {"FanType"}, {"BoxService"}},
      {"common/iscsi.proto", "corvane.apis.common", {kEmpty},
       {"ISCSITarget", "ISCSICHAPAuth", "DiscoverTargetsRequest", "DiscoverTargetsResponse",
        "SetAuthRequest", "NodeOptions", "ISCSINode", "CreateOrUpdateNodeRequest",
        "GetNodesResponse", "ISCSILunInfo", "ISCSISession", "GetSessionResponse",
        "NodeOperationRequest", "CommonResponse", "GetInitiatorsResponse"},
       {"ISCSIErrorCode", "ISCSIAuthType", "ISCSITransportName", "ISCSISessionState",
        "ISCSISessionTargetState", "ISCSIConnectionState"},
       {"ISCSIService"}},
      {"common/gateway.proto", "corvane.apis.common", {kEmpty},
       {"GatewayInfo", "ServiceInfo", "RegisterReply", "AccessHTTPServiceRequest",
        "HTTPAccessInfo"},
       {"TransportType", "ServiceType"}, {"APIGateway"}},
      {"common/apk_shell.proto", "corvane.apis.common", {kEmpty},
       {"BuildApkRequest", "BuildApkResponse", "GetVersionResponse"}, {}, {"ApkShell"}},
      {"common/browseronly.proto", "corvane.apis.common", {kEmpty, kTimestamp},
       {"APIServerInfo", "SessionInfo", "AppInfo"}, {}, {"BrowserOnlyProxy"}},
      {"common/media_meta.proto", "corvane.apis.common", {kEmpty},
       {"GetUserMediaMetaRequest", "GetUserMediaMetaResponse", "GenerateFileThumbnailRequest"},
       {}, {"MediaMeta", "Thumbnail"}},
      {"common/file_handler.proto", "corvane.apis.common", {kEmpty, kTimestamp},
       {"CheckExistsMessage", "DirTreeRequest", "DirTreeResponse", "TarDirRequest",
        "TarDirReply", "WalkDirRequest", "CheckWalkDirRequest", "CheckWalkDirResponse",
        "WalkDirReply", "CreateDirRequest", "OpenFileManagerRequest", "OpenRequest",
        "OpenReply", "QueryRequest", "QueryReply", "AppShortcut", "StatRequest", "StatReply",
        "SyncFolderRequest", "CopyFolderRequest", "FileProgress", "TaskProgressInfo"},
       {"IntentAction"}, {"FileHandler"}},
      {"common/filetrans.proto", "corvane.apis.common", {kEmpty, kTimestamp},
       {"FileLocation", "MetaInfo", "TaskCreateRequest", "TaskCreateRequests", "TaskID",
        "TransmitInfo", "Task", "TaskQueueConfig", "TaskQueueID", "TaskQueueConfigReq",
        "TaskQueue", "FileTaskQueueResp", "TaskQueueQueryReq", "TaskQueueStatisticsReq",
        "TaskQueueStatistics", "TaskQueueStatisticsResp", "QueueMessageResp",
        "MiniMessageResp", "TaskQueueListResp", "TaskFolderReq"},
       {"TaskStatus", "QueueStatus", "Order", "MsgAction"}, {"FileTransferService"}},
      {"common/peripheral_device.proto", "corvane.apis.common",
       {"common/security_context.proto", kEmpty},
       {"MountArchiveRequest", "ListFilesystemsReply", "Filesystem", "ISCSIDeviceInfo",
        "ListRemoteFilesystemReply", "RemoteFilesystem", "MountDiskRequest",
        "MountRemoteDiskRequest", "MountRemoteDiskResp", "UmountFilesystemRequest",
        "PowerOffDiskRequest"},
       {"FsType"}, {"PeripheralDeviceService"}},
      {"common/message.proto", "corvane.apis.common", {kEmpty},
       {"Msg", "ListMessagesResponse", "MessageActionRequest", "MarkAsReadResponse",
        "DelMessageResponse", "NewMessageResponse", "NewMessageRequest",
        "HandleNoTrustDeviceUserRequest"},
       {"MsgType"}, {"MessageService"}},
      {"localdevice/config.proto", "corvane.apis.localdevice", {},
       {"SetUserConfigRequest", "SetUserConfigResponse", "GetUserConfigRequest",
        "GetUserConfigResponse"},
       {}, {"UserConfig"}},
      {"localdevice/device.proto", "corvane.apis.localdevice", {kEmpty}, {"DeviceInfo"}, {},
       {"DeviceService"}},
      {"localdevice/network.proto", "corvane.apis.localdevice", {kEmpty},
       {"NetworkInformation"}, {"ConnectionType"}, {"NetworkManager"}},
      {"localdevice/client.proto", "corvane.apis.localdevice", {kEmpty},
       {"GetClientInfoResponse"}, {}, {"Client"}},
      {"localdevice/dialog.proto", "corvane.apis.localdevice", {kEmpty},
       {"QuestionRequest", "QuestionResult", "MessageBoxRequest", "PasswordRequest",
        "PasswordResult", "OpenFileSeletorRequest", "OpenFileSeletorResult"},
       {}, {"DialogManager"}},
      {"localdevice/cloud-driver.proto", "corvane.apis.localdevice", {},
       {"OpenFileRequest", "OpenFileReply", "EnableAutoMountRequest", "EnableAutoMountReply",
        "IsEnableAutoMountRequest", "IsEnableAutoMountReply"},
       {}, {"CloudDriver"}},
      {"localdevice/oneway-sync.proto", "corvane.apis.localdevice", {kEmpty, kTimestamp},
       {"RequestSyncDir", "SyncDirOwner", "SyncDir", "ResponseListSyncDir"}, {"SyncStatus"},
       {"OnewaySync"}},
      {"localdevice/ble.proto", "corvane.apis.localdevice", {},
       {"ScanBleRequest", "BluetoothDevice", "ConnectBleRequest", "ConnectBleReply",
        "BleService", "BluetoothGattCharacteristic", "WriteRequest", "WriteReply",
        "ReadRequest", "ReadReply", "DisconnectRequest", "DisconnectReply",
        "PermissionStatusRequest", "PermissionStatusReply"},
       {"PermissionGroupStatus"}, {"BleManager"}},
      {"localdevice/local-launch.proto", "corvane.apis.localdevice", {},
       {"PinAppRequest", "PinAppReply", "UnPinAppRequest", "UnPinAppReply", "OpenAppRequest",
        "OpenAppReply", "OpenUnsafeAppRequest", "OpenAppMethodRequest", "OpenAppMethodReply"},
       {}, {"LocalLaunchService"}},
      {"localdevice/photo.proto", "corvane.apis.localdevice", {kTimestamp, kEmpty},
       {"QueryPhotoHashRequest", "QueryPhotoRequest", "MakeAlbumRequest", "PutPhotoRequest",
        "PutPhotoReply", "DeletePhotoReply", "DeletePhotoRequest", "ListPhotoMetasRequest",
        "ListAssetsRequest", "PhotoMeta", "Album", "ListAlbumsRequest", "ListAlbumsReply",
        "ListAssetStatsRequest", "ListAssetStatsReply", "ListAssetsByIdsRequest",
        "QueryAssetUrlPathReply"},
       {"PhotoMetasSortType", "ListAssetsSortType"}, {"PhotoLibrary"}},
  };
  return cases;
}

// Takes each row of FileCases(), finds the registered file by path and collects the names it
// declares into plain lists, which are then compared whole. Comparing lists rather than single
// entries makes a failure print both sequences, so a swapped or missing declaration can be read
// straight from the output.
TEST(CommonLocaldeviceFiles, RegisteredWithPackageImportsAndDeclarationOrder) {
  // The two lists are kept by hand, and this catches an entry added to one but not the other. It
  // compares sizes and not paths, so a new file must be entered under the same path in both.
  ASSERT_EQ(FileCases().size(), kFiles.size());
  for (const FileCase& c : FileCases()) {
    // Adds the path to any failure inside the loop body; the list comparisons below would
    // otherwise not say which of the twenty files they concern.
    SCOPED_TRACE(c.path);
    const FileDescriptor* f = File(c.path);
    // Fatal, because the lines below dereference f. The first file that is not registered ends the
    // test, and the rows after it go unchecked in that run.
    ASSERT_NE(f, nullptr) << "not registered";
    // Syntax matters beyond style: under proto3, repeated numeric fields are packed by default and
    // a field declared without a label has no presence, and the field tests below count on both.
    EXPECT_EQ(f->syntax(), FileDescriptor::SYNTAX_PROTO3);
    EXPECT_EQ(f->package(), c.package);
    // None of the listed files may declare a file-level extension. The option extensions read by
    // the tests at the end come from security_context.proto, which peripheral_device.proto imports
    // and which is not itself in kFiles.
    EXPECT_EQ(f->extension_count(), 0);

    // Filled in descriptor index order, which is declaration order in the .proto file. Sorting
    // them before the comparison would hide the very shifts this test looks for.
    std::vector<std::string> imports, messages, enums, services;
    // dependency(i) gives the imported file's descriptor, and its name is the import path, so the
    // result can be compared with kEmpty and kTimestamp as well as with plain paths.
    for (int i = 0; i < f->dependency_count(); ++i) imports.push_back(f->dependency(i)->name());
    for (int i = 0; i < f->message_type_count(); ++i)
      messages.push_back(f->message_type(i)->name());
    for (int i = 0; i < f->enum_type_count(); ++i) enums.push_back(f->enum_type(i)->name());
    for (int i = 0; i < f->service_count(); ++i) services.push_back(f->service(i)->name());
    // These four are non-fatal, so one run reports all mismatches of a file together. A message
    // moved by one place shows in the second comparison while imports, enums and services still
    // get their own verdict.
    EXPECT_EQ(imports, c.imports);
    EXPECT_EQ(messages, c.messages);
    EXPECT_EQ(enums, c.enums);
    EXPECT_EQ(services, c.services);
  }
}

// Nested types, by index path from the file: the path the deprecated
// descriptor accessors hand out and the name the generated type takes.
TEST(CommonLocaldeviceFiles, NestedTypesSitAtTheirIndexPaths) {
  // One nested type, given by the two indices that lead to it and the full name expected at the
  // end. Both indices start at zero.
  struct Case {
    std::string file;
    // Index of the parent among the file's top-level messages, matching its place in
    // FileCase::messages. In dialog.proto 5 is OpenFileSeletorRequest, after the two question, one
    // message box and two password messages.
    int message;
    // Index within the parent, counted separately for nested messages and nested enums.
    // OpenUnsafeAppRequest has two enums, Position at 0 and Feature at 1.
    int nested;
    // Selects which of the parent's two lists the nested index applies to. The same number can be
    // valid in both lists, so a wrong flag may reach a different type instead of failing on range.
    bool is_enum;
    // Includes package and parent. That makes it check the parent index as well: a correct nested
    // index under the wrong message yields another prefix.
    std::string full_name;
  };
  // Ten rows, two messages and eight enums, the same totals that the next test expects over the
  // whole set. A new nested type needs a row here and a higher total there.
  const std::vector<Case> cases = {
      {"common/box.proto", 7, 0, true, "corvane.apis.common.ShutdownRequest.Action"},
      {"common/box.proto", 8, 0, true, "corvane.apis.common.BootOption.BootOptionType"},
      {"common/media_meta.proto", 1, 0, false,
       "corvane.apis.common.GetUserMediaMetaResponse.ExifDataEntry"},
      {"common/file_handler.proto", 2, 0, false, "corvane.apis.common.DirTreeResponse.FileInfo"},
      {"common/filetrans.proto", 0, 0, true,
       "corvane.apis.common.FileLocation.FileLocationType"},
      {"common/message.proto", 7, 0, true,
       "corvane.apis.common.HandleNoTrustDeviceUserRequest.Answer"},
      {"localdevice/dialog.proto", 5, 0, true,
       "corvane.apis.localdevice.OpenFileSeletorRequest.SelectType"},
      {"localdevice/local-launch.proto", 6, 0, true,
       "corvane.apis.localdevice.OpenUnsafeAppRequest.Position"},
      {"localdevice/local-launch.proto", 6, 1, true,
       "corvane.apis.localdevice.OpenUnsafeAppRequest.Feature"},
      {"localdevice/local-launch.proto", 8, 0, true,
       "corvane.apis.localdevice.OpenAppMethodReply.Mode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.full_name);
    const FileDescriptor* f = File(c.file);
    ASSERT_NE(f, nullptr);
    // The index accessors need an index below the count, so this bound check must come before
    // message_type() and be fatal. The nested lookups below are guarded in the same way.
    ASSERT_LT(c.message, f->message_type_count());
    const Descriptor* parent = f->message_type(c.message);
    // Traced for the Feature row: message 6 of local-launch.proto is OpenUnsafeAppRequest, is_enum
    // is true, so enum_type(1) is read, and its full name must end in
    // OpenUnsafeAppRequest.Feature. For DirTreeResponse.FileInfo the flag is false and
    // nested_type(0) is read instead.
    if (c.is_enum) {
      ASSERT_LT(c.nested, parent->enum_type_count());
      EXPECT_EQ(parent->enum_type(c.nested)->full_name(), c.full_name);
    } else {
      ASSERT_LT(c.nested, parent->nested_type_count());
      EXPECT_EQ(parent->nested_type(c.nested)->full_name(), c.full_name);
    }
  }
}

// Only the parents above declare nested types; a stray nested declaration
// would shift the index paths of its siblings.
TEST(CommonLocaldeviceFiles, NoOtherNestedTypes) {
  // Totals over all of kFiles, kept outside the loop and captured by reference so that the lambda
  // adds to them from one file to the next.
  int nested_messages = 0;
  int nested_enums = 0;
  for (const std::string& path : kFiles) {
    const FileDescriptor* f = File(path);
    ASSERT_NE(f, nullptr) << path;
    // Adds up what the visited messages declare directly inside themselves. Messages and enums are
    // kept apart because they have separate index sequences, and a single sum would let one extra
    // enum hide one missing message.
    ForEachMessage(f, [&](const Descriptor* d) {
      nested_messages += d->nested_type_count();
      nested_enums += d->enum_type_count();
    });
  }
  // ExifDataEntry is not written out in the schema: protoc creates it for the map field exifData.
  // A second map field anywhere in these files would therefore raise this to 3 without any nested
  // message being declared by hand.
  EXPECT_EQ(nested_messages, 2);  // ExifDataEntry, DirTreeResponse.FileInfo
  // One each in ShutdownRequest, BootOption, FileLocation, HandleNoTrustDeviceUserRequest,
  // OpenFileSeletorRequest and OpenAppMethodReply, and two in OpenUnsafeAppRequest: 6 + 2 = 8.
  EXPECT_EQ(nested_enums, 8);
}

// ---------------------------------------------------------------------------
// Fields: number, type, label and declared position. The sample favours the
// places where a slip is likely: numbers out of declaration order, numbers
// that differ between look-alike messages, unusual spellings, widths.

struct FieldCase {
  // Looked up in the pool, so a nested message is written with its parent, as in
  // DirTreeResponse.FileInfo.
  std::string message;  // full name
  // Spelled exactly as in the schema, case included: isDir, IQN and Requests are looked up as they
  // stand, not by their JSON or C++ accessor names.
  std::string field;
  // The number that identifies the field on the wire. It is independent of index:
  // BoxInfo.power_led has number 7 but is the fifth field declared, index 4.
  int number;
  // Must match the text that TypeOf() gives. Widths are part of it, so an int32 that became int64
  // fails even though both use the same varint wire type.
  std::string type;  // scalar type name, or the full name of the message/enum
  // Separates a plain proto3 field from one marked optional. Both look alike on the wire when set,
  // but an optional one can tell "absent" from "zero", which changes what generated code can ask
  // and what gets sent. Members of a written oneof have a value of their own.
  Label label;
  // Starts at zero and follows the order of the declarations. Inserting a field above a sampled
  // one raises its index by one even when no number changes.
  int index;  // declared position within the message
};

// Samples fields by full message name and compares number, type, label and position separately, so
// a failure tells which of the four slipped. The rows repeat some field names across messages on
// purpose: depth is number 4 in WalkDirRequest and 3 in CheckWalkDirRequest, though it is declared
// third in both.
TEST(CommonLocaldeviceFields, NumbersTypesLabelsAndOrder) {
  // Prefix with its trailing dot, so that c + "BoxInfo" is a full name. It serves both the message
  // column and the type column of message and enum fields.
  const std::string c = "corvane.apis.common.";
  const std::string l = "corvane.apis.localdevice.";
  // Timestamp lives in its own package, so it cannot be built from the two prefixes above.
  const std::string ts = "google.protobuf.Timestamp";
  // Rows can be added in any order, since each one is looked up by itself. When a schema gains a
  // field at the end of a message, existing rows stay valid and only FieldCounts may need a new
  // number.
  const std::vector<FieldCase> cases = {
      // box: declaration order is not number order.
      {c + "BoxInfo", "udid", 1, "string", Label::kSingular, 0},
      {c + "BoxInfo", "power_led", 7, "bool", Label::kSingular, 4},
      {c + "BoxInfo", "cpu_usage", 19, "float", Label::kSingular, 8},
      {c + "BoxInfo", "memory_vendor", 12, "string", Label::kSingular, 9},
      {c + "BoxInfo", "memory_type", 20, "string", Label::kSingular, 12},
      {c + "BoxInfo", "memory_speed", 15, "int64", Label::kSingular, 13},
      {c + "BoxInfo", "disks_read_bytes", 21, "uint64", Label::kSingular, 17},
      {c + "BoxInfo", "fan_info", 23, c + "FanInfoResponse", Label::kSingular, 19},
      {c + "FanStatus", "type", 1, c + "FanType", Label::kSingular, 0},
      {c + "FanStatus", "current_pwm", 7, "uint32", Label::kSingular, 6},
      {c + "FanInfoResponse", "status", 1, c + "FanStatus", Label::kRepeated, 0},
      {c + "ShutdownRequest", "action", 1, c + "ShutdownRequest.Action", Label::kSingular, 0},
      {c + "BootOption", "type", 1, c + "BootOption.BootOptionType", Label::kSingular, 0},
      // iscsi
      {c + "DiscoverTargetsRequest", "auth_type", 2, c + "ISCSIAuthType", Label::kSingular, 1},
      {c + "ISCSINode", "fields", 2, c + "NodeOptions", Label::kRepeated, 1},
      {c + "CreateOrUpdateNodeRequest", "options", 2, c + "NodeOptions", Label::kRepeated, 1},
      {c + "ISCSILunInfo", "size", 2, "uint64", Label::kSingular, 1},
      {c + "ISCSILunInfo", "vendor", 4, "string", Label::kOptional, 3},
      {c + "ISCSILunInfo", "model", 5, "string", Label::kOptional, 4},
      {c + "ISCSISession", "target_state", 8, c + "ISCSISessionTargetState", Label::kSingular, 7},
      {c + "ISCSISession", "lun_info", 10, c + "ISCSILunInfo", Label::kRepeated, 9},
      {c + "ISCSISession", "json_info", 11, "string", Label::kOptional, 10},
      {c + "GetInitiatorsResponse", "initiators", 1, "string", Label::kRepeated, 0},
      // gateway
      {c + "GatewayInfo", "port", 2, "string", Label::kSingular, 1},
      {c + "ServiceInfo", "transport_type", 3, c + "TransportType", Label::kSingular, 2},
      {c + "HTTPAccessInfo", "auth_headername", 2, "string", Label::kSingular, 1},
      // apk shell, browser-only proxy, media meta
      {c + "BuildApkRequest", "app_icon", 3, "bytes", Label::kSingular, 2},
      {c + "BuildApkResponse", "app_meta", 2, "bytes", Label::kSingular, 1},
      {c + "SessionInfo", "when", 3, ts, Label::kSingular, 2},
      {c + "AppInfo", "http_api_proxy_path", 4, "string", Label::kSingular, 3},
      {c + "GetUserMediaMetaResponse", "datetime", 4, "int64", Label::kSingular, 3},
      {c + "GenerateFileThumbnailRequest", "reference_sizes", 2, "uint32", Label::kRepeated, 1},
      // file handler
      {c + "DirTreeResponse.FileInfo", "isDir", 4, "bool", Label::kSingular, 3},
      {c + "WalkDirRequest", "pattern", 2, "string", Label::kOptional, 1},
      {c + "WalkDirRequest", "depth", 4, "int32", Label::kOptional, 2},
      {c + "CheckWalkDirRequest", "diffInfo", 1, "bytes", Label::kSingular, 0},
      {c + "CheckWalkDirRequest", "depth", 3, "int32", Label::kOptional, 2},
      {c + "CheckWalkDirResponse", "diffInfo", 2, "bytes", Label::kOptional, 1},
      {c + "WalkDirReply", "mtime", 5, ts, Label::kSingular, 4},
      {c + "WalkDirReply", "symlinkDst", 8, "string", Label::kOptional, 7},
      {c + "OpenRequest", "intent_action", 3, c + "IntentAction", Label::kSingular, 2},
      {c + "OpenReply", "url", 1, "string", Label::kOptional, 0},
      {c + "QueryRequest", "icon_size", 3, "int32", Label::kOptional, 2},
      {c + "StatReply", "mode", 3, "uint32", Label::kSingular, 2},
      {c + "StatReply", "modTime", 4, ts, Label::kSingular, 3},
      {c + "CopyFolderRequest", "target_path", 6, "string", Label::kSingular, 5},
      {c + "FileProgress", "speed_avg", 6, "float", Label::kSingular, 5},
      {c + "TaskProgressInfo", "elapsed_time", 11, "float", Label::kSingular, 10},
      {c + "TaskProgressInfo", "transferring", 15, c + "FileProgress", Label::kRepeated, 14},
      // file transfer
      {c + "FileLocation", "location_type", 1, c + "FileLocation.FileLocationType",
       Label::kSingular, 0},
      {c + "TaskCreateRequest", "queue_id", 4, c + "TaskQueueID", Label::kSingular, 3},
      {c + "TaskCreateRequest", "status", 5, c + "TaskStatus", Label::kOptional, 4},
      {c + "TaskCreateRequest", "meta_info", 6, c + "MetaInfo", Label::kOptional, 5},
      {c + "TaskCreateRequest", "uid_src", 8, "string", Label::kOptional, 7},
      {c + "TaskCreateRequests", "Requests", 1, c + "TaskCreateRequest", Label::kRepeated, 0},
      {c + "Task", "status", 6, c + "TaskStatus", Label::kSingular, 5},
      {c + "Task", "size", 7, "int64", Label::kOptional, 6},
      {c + "Task", "created_at", 9, ts, Label::kOptional, 8},
      {c + "TaskQueueID", "uid", 2, "string", Label::kOptional, 1},
      {c + "TaskQueueQueryReq", "status", 2, c + "TaskStatus", Label::kRepeated, 1},
      {c + "TaskQueueQueryReq", "order", 3, c + "Order", Label::kOptional, 2},
      {c + "TaskQueueStatisticsReq", "id", 1, c + "TaskQueueID", Label::kRepeated, 0},
      {c + "QueueMessageResp", "task", 2, c + "Task", Label::kSingular, 1},
      {c + "QueueMessageResp", "action", 3, c + "MsgAction", Label::kSingular, 2},
      {c + "MiniMessageResp", "action", 2, c + "MsgAction", Label::kSingular, 1},
      {c + "MiniMessageResp", "task", 5, c + "Task", Label::kOptional, 4},
      {c + "TaskFolderReq", "src", 2, "string", Label::kSingular, 1},
      // peripheral devices
      {c + "ListFilesystemsReply", "umounted", 1, c + "Filesystem", Label::kRepeated, 0},
      {c + "Filesystem", "size", 4, "uint64", Label::kSingular, 3},
      {c + "Filesystem", "ro", 7, "bool", Label::kOptional, 6},
      {c + "Filesystem", "usedSize", 8, "uint64", Label::kOptional, 7},
      {c + "Filesystem", "iscsi_info", 9, c + "ISCSIDeviceInfo", Label::kOptional, 8},
      {c + "ISCSIDeviceInfo", "IQN", 2, "string", Label::kSingular, 1},
      {c + "ISCSIDeviceInfo", "partion", 4, "string", Label::kOptional, 3},
      {c + "RemoteFilesystem", "fstype", 2, c + "FsType", Label::kSingular, 1},
      {c + "RemoteFilesystem", "size", 4, "string", Label::kSingular, 3},
      {c + "MountRemoteDiskRequest", "port", 5, "string", Label::kSingular, 4},
      {c + "MountRemoteDiskResp", "key", 2, "string", Label::kRepeated, 1},
      {c + "UmountFilesystemRequest", "uuid", 1, "string", Label::kOneof, 0},
      {c + "UmountFilesystemRequest", "mountpoint", 2, "string", Label::kOneof, 1},
      // messages: the id widths differ on purpose.
      {c + "Msg", "id", 1, "int64", Label::kSingular, 0},
      {c + "Msg", "receiver", 8, "string", Label::kSingular, 7},
      {c + "MessageActionRequest", "id", 1, "int32", Label::kSingular, 0},
      {c + "NewMessageResponse", "id", 1, "int64", Label::kSingular, 0},
      {c + "NewMessageRequest", "receiver", 1, "string", Label::kSingular, 0},
      {c + "HandleNoTrustDeviceUserRequest", "id", 1, "int32", Label::kSingular, 0},
      {c + "HandleNoTrustDeviceUserRequest", "answer", 2,
       c + "HandleNoTrustDeviceUserRequest.Answer", Label::kSingular, 1},
      // user config: appId is declared third under different numbers.
      {l + "SetUserConfigRequest", "appId", 5, "string", Label::kSingular, 2},
      {l + "SetUserConfigRequest", "configKey", 3, "string", Label::kSingular, 3},
      {l + "SetUserConfigRequest", "configValue", 4, "string", Label::kSingular, 4},
      {l + "GetUserConfigRequest", "appId", 4, "string", Label::kSingular, 2},
      {l + "GetUserConfigRequest", "configKey", 3, "string", Label::kSingular, 3},
      // device, network, client
      {l + "DeviceInfo", "OS", 1, "string", Label::kSingular, 0},
      {l + "DeviceInfo", "identityProvider", 5, "string", Label::kOptional, 4},
      {l + "NetworkInformation", "ctype", 1, l + "ConnectionType", Label::kSingular, 0},
      {l + "NetworkInformation", "IsOnline", 2, "bool", Label::kSingular, 1},
      {l + "GetClientInfoResponse", "clientCode", 2, "int64", Label::kSingular, 1},
      // dialogs
      {l + "QuestionRequest", "defaultCancel", 3, "bool", Label::kSingular, 2},
      {l + "OpenFileSeletorRequest", "type", 1, l + "OpenFileSeletorRequest.SelectType",
       Label::kSingular, 0},
      {l + "OpenFileSeletorResult", "path", 1, "string", Label::kRepeated, 0},
      // cloud driver, one-way sync
      {l + "OpenFileRequest", "filePath", 2, "string", Label::kSingular, 1},
      {l + "IsEnableAutoMountReply", "enable", 1, "bool", Label::kSingular, 0},
      {l + "SyncDir", "status", 2, l + "SyncStatus", Label::kSingular, 1},
      {l + "SyncDir", "lastModifiedTime", 3, ts, Label::kSingular, 2},
      {l + "SyncDir", "owner", 4, l + "SyncDirOwner", Label::kSingular, 3},
      // bluetooth LE
      {l + "ScanBleRequest", "service_uuid", 1, "string", Label::kOptional, 0},
      {l + "ConnectBleRequest", "mtu", 2, "int32", Label::kOptional, 1},
      {l + "BleService", "gatt_characteristics", 3, l + "BluetoothGattCharacteristic",
       Label::kRepeated, 2},
      {l + "WriteRequest", "message", 3, "bytes", Label::kSingular, 2},
      {l + "ReadRequest", "timeout", 3, "int32", Label::kSingular, 2},
      {l + "PermissionStatusReply", "status", 1, l + "PermissionGroupStatus", Label::kSingular,
       0},
      // local launch
      {l + "OpenAppRequest", "appid", 3, "string", Label::kSingular, 2},
      {l + "OpenAppRequest", "forceOpen", 7, "bool", Label::kSingular, 6},
      {l + "OpenUnsafeAppRequest", "height", 3, "string", Label::kSingular, 2},
      {l + "OpenUnsafeAppRequest", "features", 4, l + "OpenUnsafeAppRequest.Feature",
       Label::kRepeated, 3},
      {l + "OpenAppMethodReply", "support", 1, l + "OpenAppMethodReply.Mode", Label::kSingular,
       0},
      // photo library
      {l + "QueryPhotoHashRequest", "changed_after", 1, ts, Label::kSingular, 0},
      {l + "PutPhotoReply", "photo_id", 4, "string", Label::kOptional, 3},
      {l + "DeletePhotoReply", "failed_id", 1, "string", Label::kRepeated, 0},
      {l + "ListPhotoMetasRequest", "thumbnail_width", 2, "int32", Label::kSingular, 1},
      {l + "ListPhotoMetasRequest", "stype", 6, l + "PhotoMetasSortType", Label::kOptional, 5},
      {l + "ListPhotoMetasRequest", "page_size", 8, "uint32", Label::kOptional, 7},
      {l + "ListPhotoMetasRequest", "filter_by_modified_date", 10, ts, Label::kOptional, 9},
      {l + "ListAssetsRequest", "sort_by", 3, l + "ListAssetsSortType", Label::kOptional, 2},
      {l + "PhotoMeta", "width", 4, "string", Label::kSingular, 3},
      {l + "PhotoMeta", "mime", 8, "string", Label::kSingular, 7},
      {l + "PhotoMeta", "file_name", 10, "string", Label::kOptional, 8},
      {l + "PhotoMeta", "latitude", 12, "float", Label::kOptional, 10},
      {l + "PhotoMeta", "modified_date", 15, ts, Label::kOptional, 13},
      {l + "ListAlbumsRequest", "thumbnail_width", 1, "int32", Label::kOptional, 0},
      {l + "ListAssetStatsRequest", "is_filter_video", 1, "bool", Label::kSingular, 0},
      {l + "ListAssetStatsRequest", "sort_by", 2, l + "ListAssetsSortType", Label::kSingular, 1},
      {l + "ListAssetStatsReply", "date", 2, ts, Label::kSingular, 1},
      {l + "ListAssetStatsReply", "mime", 3, "string", Label::kOptional, 2},
      {l + "ListAssetsByIdsRequest", "sort_by", 2, l + "ListAssetsSortType", Label::kSingular, 1},
  };
  for (const FieldCase& fc : cases) {
    SCOPED_TRACE(fc.message + "." + fc.field);
    // The search runs over the whole pool and not one file, so this test does not notice a message
    // that moved to another file with the same package; the per-file lists in FileCases() do.
    const Descriptor* d = Pool().FindMessageTypeByName(fc.message);
    // Ends the test before d is used. A misspelt name in a row stops here as well, with the trace
    // naming the message and field.
    ASSERT_NE(d, nullptr) << "no such message";
    const FieldDescriptor* f = d->FindFieldByName(fc.field);
    ASSERT_NE(f, nullptr) << "no such field";
    // Example: for BoxInfo.memory_vendor the number is 12 and the index is 9, while cpu_usage just
    // before it has number 19 and index 8. Swapping the two expected values, or assuming that
    // index is number minus one, fails on such rows.
    EXPECT_EQ(f->number(), fc.number);
    // A message or enum field compares by full name, so FanStatus.type passes with the common
    // FanType and not with an enum of the same short name declared elsewhere.
    EXPECT_EQ(TypeOf(f), fc.type);
    // A field that lost its optional keyword still has the right number and type, so this
    // comparison is what reports it.
    EXPECT_EQ(LabelOf(f), fc.label);
    EXPECT_EQ(f->index(), fc.index);
  }
}

// Field counts of a few messages, so a field added or dropped beside the
// sampled ones is caught too.
TEST(CommonLocaldeviceFields, FieldCounts) {
  // Pairs of full message name and number of fields. Zero is a real expectation and not a
  // placeholder: DisconnectReply must exist and be empty, because a missing message fails the null
  // check instead.
  const std::vector<std::pair<std::string, int>> cases = {
      {"corvane.apis.common.BoxInfo", 20},
      {"corvane.apis.common.ISCSISession", 11},
      {"corvane.apis.common.WalkDirReply", 8},
      {"corvane.apis.common.TaskProgressInfo", 15},
      {"corvane.apis.common.Task", 11},
      {"corvane.apis.common.TaskQueueStatistics", 5},
      {"corvane.apis.common.Filesystem", 9},
      {"corvane.apis.common.MountRemoteDiskRequest", 8},
      {"corvane.apis.common.Msg", 8},
      {"corvane.apis.common.PermissionStatus", 0},
      {"corvane.apis.localdevice.SetUserConfigRequest", 5},
      {"corvane.apis.localdevice.SetUserConfigResponse", 0},
      {"corvane.apis.localdevice.DisconnectReply", 0},
      {"corvane.apis.localdevice.OpenAppRequest", 7},
      {"corvane.apis.localdevice.ListPhotoMetasRequest", 10},
      {"corvane.apis.localdevice.PhotoMeta", 14},
  };
  for (const auto& [name, count] : cases) {
    const Descriptor* d = Pool().FindMessageTypeByName(name);
    ASSERT_NE(d, nullptr) << name;
    // This counts declarations, not the highest number in use. BoxInfo expects 20 although
    // fan_info carries number 23; that field sits at index 19, the last position. Fields marked
    // optional or placed in a oneof count like any other.
    EXPECT_EQ(d->field_count(), count) << name;
  }
}

// Repeated numbers and enums travel packed (proto3 default); a stray
// [packed = false] would change the wire form.
TEST(CommonLocaldeviceFields, RepeatedScalarsArePacked) {
  // Fields whose elements are numbers or enums. Repeated strings and messages cannot be packed, as
  // their elements are length-delimited, so a row for one of them could not pass.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"corvane.apis.common.GenerateFileThumbnailRequest", "reference_sizes"},
      {"corvane.apis.common.TaskQueueQueryReq", "status"},
      {"corvane.apis.localdevice.OpenUnsafeAppRequest", "features"},
  };
  // The pair is message first, then field; both parts are strings, so a swapped row compiles and
  // fails at the message lookup.
  for (const auto& [message, field] : cases) {
    const Descriptor* d = Pool().FindMessageTypeByName(message);
    ASSERT_NE(d, nullptr) << message;
    const FieldDescriptor* f = d->FindFieldByName(field);
    ASSERT_NE(f, nullptr) << field;
    // is_packed() reports the encoding in effect, the proto3 default included, so no option needs
    // to be written in the schema. Packed values share one length-delimited record: three one-byte
    // values take a tag, a length of 3 and three bytes, where unpacked they would take three tags.
    EXPECT_TRUE(f->is_packed()) << message << "." << field;
  }
}

// JSON names that are easy to get wrong: capitalised and camel-case field
// names keep their spelling; none of these files overrides a default.
TEST(CommonLocaldeviceFields, JsonNames) {
  // A field and the key it is expected to have in protobuf's JSON form.
  struct Case {
    std::string message, field, json;
  };
  // By default protoc drops each underscore and capitalises the letter after it, leaving the rest
  // alone. So max_rate_per_file becomes maxRatePerFile and auth_headername becomes authHeadername,
  // while IQN and IsOnline have no underscore and keep their capitals, the first letter included.
  const std::vector<Case> cases = {
      {"corvane.apis.common.TaskCreateRequests", "Requests", "Requests"},
      {"corvane.apis.common.ISCSIDeviceInfo", "IQN", "IQN"},
      {"corvane.apis.common.Filesystem", "usedSize", "usedSize"},
      {"corvane.apis.common.Filesystem", "iscsi_info", "iscsiInfo"},
      {"corvane.apis.common.WalkDirReply", "isDir", "isDir"},
      {"corvane.apis.common.GetUserMediaMetaResponse", "exifData", "exifData"},
      {"corvane.apis.common.TaskQueueConfig", "max_rate_per_file", "maxRatePerFile"},
      {"corvane.apis.common.HTTPAccessInfo", "auth_headername", "authHeadername"},
      {"corvane.apis.localdevice.DeviceInfo", "OS", "OS"},
      {"corvane.apis.localdevice.DeviceInfo", "CPU", "CPU"},
      {"corvane.apis.localdevice.NetworkInformation", "IsOnline", "IsOnline"},
      {"corvane.apis.localdevice.ListPhotoMetasRequest", "filter_by_modified_date",
       "filterByModifiedDate"},
  };
  for (const Case& c : cases) {
    const Descriptor* d = Pool().FindMessageTypeByName(c.message);
    ASSERT_NE(d, nullptr) << c.message;
    const FieldDescriptor* f = d->FindFieldByName(c.field);
    ASSERT_NE(f, nullptr) << c.field;
    // json_name() returns the derived name when the schema sets none, and the override when it
    // does. A json_name option added to one of these fields would show up here unless it repeated
    // the default.
    EXPECT_EQ(f->json_name(), c.json) << c.message << "." << c.field;
  }
}

// ---------------------------------------------------------------------------
// Oneofs, the map and reserved numbers.

TEST(CommonLocaldeviceShapes, TheOneRealOneofIsUmountTarget) {
  // First pins down the one oneof written in a schema, then sweeps the files to show that there is
  // no second one. The sweep's total of 1 is meaningful because this part has already identified
  // which message accounts for it.
  const Descriptor* d =
      Pool().FindMessageTypeByName("corvane.apis.common.UmountFilesystemRequest");
  ASSERT_NE(d, nullptr);
  // Counts written oneofs and leaves out the ones protoc creates for optional fields. It is fatal
  // because oneof_decl(0) below needs an entry to exist.
  ASSERT_EQ(d->real_oneof_decl_count(), 1);
  // Real oneofs come before synthetic ones in a descriptor, so index 0 is the written one whenever
  // the count above is 1.
  const auto* target = d->oneof_decl(0);
  EXPECT_EQ(target->name(), "target");
  // Fatal for the sake of field(0) and field(1). These indices are positions within the oneof, not
  // field numbers; uuid and mountpoint have numbers 1 and 2 in the message.
  ASSERT_EQ(target->field_count(), 2);
  EXPECT_EQ(target->field(0)->name(), "uuid");
  EXPECT_EQ(target->field(1)->name(), "mountpoint");

  // Every other oneof in these files is the synthetic one of a proto3
  // optional field, named after it with a leading underscore.
  int real = 0;
  for (const std::string& path : kFiles) {
    ForEachMessage(File(path), [&](const Descriptor* m) {
      // Runs for each visited message, so the total covers the whole set and includes the one from
      // UmountFilesystemRequest.
      real += m->real_oneof_decl_count();
      // Starts after the real ones, so just the synthetic entries are walked. With one real and no
      // optional field, as in UmountFilesystemRequest, the range is 1 to 1 and the body does not
      // run.
      for (int i = m->real_oneof_decl_count(); i < m->oneof_decl_count(); ++i) {
        const auto* o = m->oneof_decl(i);
        // A fatal check inside a lambda returns from the lambda alone: it gives up on this
        // message, and the sweep goes on with the next one.
        ASSERT_EQ(o->field_count(), 1) << o->full_name();
        // For the optional field ISCSILunInfo.vendor the generated oneof is called _vendor. A name
        // that already starts with an underscore would get a different treatment from protoc, so
        // such a field would need another rule here.
        EXPECT_EQ(o->name(), "_" + o->field(0)->name()) << o->full_name();
      }
    });
  }
  // Zero would mean that the oneof became plain fields, and two that another message gained one.
  EXPECT_EQ(real, 1);
}

// A map field is stored as a repeated field of a generated entry message, and this test looks at
// both halves: the field itself and the key and value inside the entry. It is the same entry type
// that the nested-path test reaches through message 1, nested type 0 of media_meta.proto.
TEST(CommonLocaldeviceShapes, ExifDataIsAStringToStringMap) {
  const Descriptor* d =
      Pool().FindMessageTypeByName("corvane.apis.common.GetUserMediaMetaResponse");
  ASSERT_NE(d, nullptr);
  const FieldDescriptor* f = d->FindFieldByName("exifData");
  ASSERT_NE(f, nullptr);
  // Fatal, since message_type() would be null for a scalar field and the entry checks below would
  // dereference it.
  ASSERT_TRUE(f->is_map());
  EXPECT_EQ(f->number(), 5);
  // The entry type is named after the field in camel case with Entry appended, so exifData gives
  // ExifDataEntry. Renaming the field therefore also renames a type that the nested-path test
  // expects.
  const Descriptor* entry = f->message_type();
  EXPECT_EQ(entry->name(), "ExifDataEntry");
  // This flag is what sets a map apart from a hand-written repeated message with the same two
  // fields. The two have the same bytes on the wire, but only the map gets map accessors in
  // generated code.
  EXPECT_TRUE(entry->options().map_entry());
  // Guards field(0) and field(1). By the protobuf rules a map entry has key as number 1 and value
  // as number 2.
  ASSERT_EQ(entry->field_count(), 2);
  EXPECT_EQ(entry->field(0)->name(), "key");
  EXPECT_EQ(entry->field(0)->number(), 1);
  EXPECT_EQ(entry->field(0)->type(), FieldDescriptor::TYPE_STRING);
  EXPECT_EQ(entry->field(1)->name(), "value");
  EXPECT_EQ(entry->field(1)->number(), 2);
  // The value type is checked separately from the key type, since a map from string to bytes or to
  // a number would pass all the checks above.
  EXPECT_EQ(entry->field(1)->type(), FieldDescriptor::TYPE_STRING);
}

// Checks the exact reservations of BoxInfo, then that no other message in the set has any.
// Reserving a number makes protoc reject a field that tries to reuse it, so losing one of these
// would allow a retired number to return with a new meaning.
TEST(CommonLocaldeviceShapes, OnlyBoxInfoReservesNumbers) {
  const Descriptor* box = Pool().FindMessageTypeByName("corvane.apis.common.BoxInfo");
  ASSERT_NE(box, nullptr);
  // Three one-number ranges; ends are exclusive.
  ASSERT_EQ(box->reserved_range_count(), 3);
  // Numbers 5, 6 and 8 as half-open ranges. Number 7 is left out because power_led uses it.
  // Writing "5 to 6" in the schema would reserve the same numbers but give one range {5, 7}, so
  // the count above would be 2 and the test would stop there.
  const std::vector<std::pair<int, int>> want = {{5, 6}, {6, 7}, {8, 9}};
  // The bound 3 is covered by the fatal count check, so neither the descriptor nor the list of
  // wanted ranges is read past its end.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(box->reserved_range(i)->start, want[i].first) << i;
    EXPECT_EQ(box->reserved_range(i)->end, want[i].second) << i;
  }
  // Numbers are reserved here without the names that went with them; a reserved name is kept in a
  // separate list and would not show in the ranges.
  EXPECT_EQ(box->reserved_name_count(), 0);

  for (const std::string& path : kFiles) {
    ForEachMessage(File(path), [&](const Descriptor* m) {
      // Compares addresses, which works because a descriptor pool holds a single descriptor per
      // type, so the visited BoxInfo is the same object as the one looked up by name. The return
      // leaves the lambda for this message and the sweep continues.
      if (m == box) return;
      EXPECT_EQ(m->reserved_range_count(), 0) << m->full_name();
      EXPECT_EQ(m->reserved_name_count(), 0) << m->full_name();
    });
  }
}

// ---------------------------------------------------------------------------
// Enums: values with gaps, unusual spellings, and value counts.

TEST(CommonLocaldeviceEnums, ValuesAndCounts) {
  // One enum with its size, a sample of its values and numbers that must stay free. The sample
  // alone would miss an added value and the size alone would miss a renumbered one.
  struct Case {
    // Full name; an enum declared in a message carries the message name, as in
    // ShutdownRequest.Action.
    std::string enum_name;
    // Number of declared values, not the highest number plus one. MsgAction has 8 values although
    // NoAction is 100.
    int value_count;
    // Favours the ends of an enum and the values next to a gap, because a slip in the middle
    // usually moves one of those.
    std::vector<std::pair<std::string, int>> values;  // sample
    std::vector<int> unnamed;                          // numbers that name nothing
  };
  const std::string c = "corvane.apis.common.";
  const std::string l = "corvane.apis.localdevice.";
  // Two rows show how the columns work together. MsgAction has Add at 0, PauseAll at 7 and
  // NoAction at 100, with 1, 8 and 99 free; 0, the six numbers 2 to 7, and 100 make its 8 values.
  // ISCSIErrorCode has 36, which fits 0 to 32 (33 values) plus 1001 to 1003 (3 values), with 33
  // and 1000 checked as the edges of the gap.
  const std::vector<Case> cases = {
      {c + "FanType", 2, {{"CPU_FAN", 0}, {"MEM_FAN", 1}}, {}},
      {c + "ShutdownRequest.Action", 3, {{"Poweroff", 0}, {"SoftReboot", 2}}, {3}},
      {c + "BootOption.BootOptionType", 4, {{"BOOT_OPTION_FACTORY_RESET", 3}}, {4}},
      {c + "ISCSIErrorCode", 36,
       {{"ISCSI_SUCCESS", 0}, {"ISCSI_ERR_INVALID_MGMT_REQ", 16}, {"ISCSI_ERR_ISNS_UNAVAILABLE", 17},
        {"ISCSI_ERR_SESSION_NOT_CONNECTED", 32}, {"ISCSI_MANAGER_ERR", 1001},
        {"ISCSI_MANAGER_IQN_INVALID", 1003}},
       {33, 1000}},
      {c + "ISCSIAuthType", 3, {{"None", 0}, {"MutualCHAP", 2}}, {}},
      {c + "ISCSITransportName", 2, {{"ISCSI_TRANSPORT_ISER", 1}}, {}},
      {c + "ISCSISessionTargetState", 5, {{"ISCSI_SESSION_TARGET_MAX", 4}}, {}},
      {c + "ISCSIConnectionState", 4, {{"ISCSI_CONN_BOUND", 3}}, {}},
      {c + "TransportType", 3, {{"TCP", 0}, {"InProcess", 1}, {"UnixSocket", 2}}, {}},
      {c + "ServiceType", 2, {{"GRPC", 0}, {"HTTP", 1}}, {}},
      {c + "IntentAction", 3, {{"UN_KNOWN", 0}, {"OPEN", 1}, {"SHARE", 2}}, {}},
      {c + "TaskStatus", 7, {{"Pending", 0}, {"Removed", 5}, {"All", 6}}, {}},
      {c + "QueueStatus", 2, {{"Running", 0}, {"Suspend", 1}}, {}},
      {c + "Order", 2, {{"ASC", 0}, {"DESC", 1}}, {}},
      {c + "MsgAction", 8, {{"Add", 0}, {"Update", 2}, {"PauseAll", 7}, {"NoAction", 100}},
       {1, 8, 99}},
      {c + "FileLocation.FileLocationType", 2, {{"Url", 0}, {"Local", 2}}, {1}},
      {c + "FsType", 3, {{"SAMBA", 0}, {"NFS", 1}, {"WEBDAV", 2}}, {}},
      {c + "MsgType", 8, {{"NORMAL", 0}, {"USER_NO_TRUSTDEVICE", 7}}, {}},
      {c + "HandleNoTrustDeviceUserRequest.Answer", 2, {{"Accept", 0}, {"Reject", 1}}, {}},
      {l + "ConnectionType", 9, {{"Unknown", 0}, {"CELL_NONE", 1}, {"CELL_5G", 8}}, {}},
      {l + "OpenFileSeletorRequest.SelectType", 2, {{"Dir", 0}, {"File", 1}}, {}},
      {l + "SyncStatus", 5, {{"Ready", 0}, {"UnRef", 3}, {"Finish", 4}}, {}},
      {l + "PermissionGroupStatus", 4, {{"UNKNOWN", 0}, {"LIMITED", 3}}, {}},
      {l + "OpenUnsafeAppRequest.Position", 4, {{"Left", 0}, {"Bottom", 3}}, {}},
      {l + "OpenUnsafeAppRequest.Feature", 2, {{"InjectJS", 0}, {"ReadCookie", 1}}, {}},
      {l + "OpenAppMethodReply.Mode", 4, {{"All", 0}, {"AllNot", 1}, {"Client", 3}}, {}},
      {l + "PhotoMetasSortType", 8,
       {{"CREATE_TAKEN_DESC", 4}, {"TOKEN_CREATE_DESC", 6}, {"TOKEN_CREATE_ASC", 7}}, {}},
      {l + "ListAssetsSortType", 6,
       {{"ASSETS_TIMELINE_DATE_DESC", 2}, {"ASSETS_MODIFIED_DATE_ASC", 5}}, {}},
  };
  for (const Case& ec : cases) {
    SCOPED_TRACE(ec.enum_name);
    // The pool search takes the enum's own full name. Its values are looked up through the enum
    // afterwards, since protobuf scopes value names beside the enum and not inside it.
    const EnumDescriptor* e = Pool().FindEnumTypeByName(ec.enum_name);
    ASSERT_NE(e, nullptr) << "no such enum";
    // Non-fatal, so that after a value was added or lost the sampled names below still tell which
    // numbers moved.
    EXPECT_EQ(e->value_count(), ec.value_count);
    for (const auto& [name, number] : ec.values) {
      // Searches this enum alone, so equal names do not clash: All is 6 in TaskStatus and 0 in
      // OpenAppMethodReply.Mode.
      const auto* v = e->FindValueByName(name);
      ASSERT_NE(v, nullptr) << name;
      EXPECT_EQ(v->number(), number) << name;
    }
    // A null result is the expected outcome. For FileLocationType the number 1 must be free
    // between Url at 0 and Local at 2; closing the gap by renumbering Local would fail both here
    // and in the loop above.
    for (int n : ec.unnamed) EXPECT_EQ(e->FindValueByNumber(n), nullptr) << n;
  }
}

// ---------------------------------------------------------------------------
// Services: full method names, message types and stream kinds.

const std::string kC = "corvane.apis.common.";
// Prefix for the local-device services, with its trailing dot like kC. Unlike the constants c and
// l inside the tests above, these two are shared by the service tests that follow.
const std::string kL = "corvane.apis.localdevice.";

// Rows give the method name, the request type, the response type and the stream kind. Request and
// response are both strings, so a swapped pair still compiles: QueryInfo takes Empty and returns
// BoxInfo, while ChangeDisplayName does the reverse with its own request.
TEST(CommonLocaldeviceServices, BoxService) {
  ExpectMethods(kC + "BoxService",
                {{"QueryInfo", "Empty", "BoxInfo", Kind::kUnary},
                 {"ChangeDisplayName", "ChangeDisplayNameRequest", "Empty", Kind::kUnary},
                 {"ChangePowerLed", "ChangePowerLedRequest", "Empty", Kind::kUnary},
                 {"ChangeTimeZone", "ChangeTimeZoneRequest", "Empty", Kind::kUnary},
                 {"GetTimeZone", "Empty", "GetTimeZoneResponse", Kind::kUnary},
                 {"SetBootOption", "BootOption", "Empty", Kind::kUnary},
                 {"Shutdown", "ShutdownRequest", "Empty", Kind::kUnary}});
}

// Most methods here answer with the same CommonResponse, so the name and the request type are what
// tell their rows apart. DeleteNode, PerformLogin and PerformLogout even share their request,
// leaving the name as the single difference.
TEST(CommonLocaldeviceServices, ISCSIService) {
  const std::string common = "CommonResponse";
  ExpectMethods(
      kC + "ISCSIService",
      {{"DiscoverTargets", "DiscoverTargetsRequest", "DiscoverTargetsResponse", Kind::kUnary},
       {"SetNodeAuth", "SetAuthRequest", common, Kind::kUnary},
       {"CreateOrUpdateNode", "CreateOrUpdateNodeRequest", common, Kind::kUnary},
       {"GetNodes", "Empty", "GetNodesResponse", Kind::kUnary},
       {"GetSession", "Empty", "GetSessionResponse", Kind::kUnary},
       {"DeleteNode", "NodeOperationRequest", common, Kind::kUnary},
       {"PerformLogin", "NodeOperationRequest", common, Kind::kUnary},
       {"PerformLogout", "NodeOperationRequest", common, Kind::kUnary},
       {"PerformRescan", "Empty", common, Kind::kUnary},
       {"GetInitiators", "Empty", "GetInitiatorsResponse", Kind::kUnary}});
}

// This service has all four stream kinds. walkDir and walkDirDuplex use the same two messages and
// differ in kind alone, server stream against bidirectional, so a lost stream keyword on the
// request would make them equal in shape. createDir streams its requests and answers once with
// Empty, and checkExists uses one message in both directions.
TEST(CommonLocaldeviceServices, FileHandler) {
  // Wire names begin with a lower-case letter.
  ExpectMethods(kC + "FileHandler",
                {{"query", "QueryRequest", "QueryReply", Kind::kUnary},
                 {"open", "OpenRequest", "OpenReply", Kind::kUnary},
                 {"openFileManager", "OpenFileManagerRequest", "Empty", Kind::kUnary},
                 {"walkDir", "WalkDirRequest", "WalkDirReply", Kind::kServerStream},
                 {"checkWalkDir", "CheckWalkDirRequest", "CheckWalkDirResponse", Kind::kUnary},
                 {"walkDirDuplex", "WalkDirRequest", "WalkDirReply", Kind::kBidi},
                 {"dirTree", "DirTreeRequest", "DirTreeResponse", Kind::kUnary},
                 {"createDir", "CreateDirRequest", "Empty", Kind::kClientStream},
                 {"stat", "StatRequest", "StatReply", Kind::kUnary},
                 {"syncFolder", "SyncFolderRequest", "TaskProgressInfo", Kind::kServerStream},
                 {"copyFolder", "CopyFolderRequest", "TaskProgressInfo", Kind::kServerStream},
                 {"tarDir", "TarDirRequest", "TarDirReply", Kind::kServerStream},
                 {"checkExists", "CheckExistsMessage", "CheckExistsMessage", Kind::kUnary}});
}

// Names are entered as they go over the wire. gRPC puts the method name in the request path, so
// StartQuque must keep its spelling: a client asking for a tidied name would be told that the
// method is unimplemented. QueryQueueStatistics and QueryQueueStatistic also differ by one letter;
// the first is a unary call with its own request, the second a server stream that takes a
// TaskQueueID.
TEST(CommonLocaldeviceServices, FileTransferService) {
  const std::string qid = "TaskQueueID";
  const std::string tid = "TaskID";
  const std::string task = "Task";
  const std::string query = "TaskQueueQueryReq";
  const std::string folder = "TaskFolderReq";
  // Task appears as the response of both CreateTask and CreateTasks. The plural one takes the
  // batch message TaskCreateRequests and streams tasks back, so mixing up the two request names is
  // caught by the kind as well as by the type.
  ExpectMethods(
      kC + "FileTransferService",
      {{"CreateQueue", qid, "FileTaskQueueResp", Kind::kUnary},
       {"ListQueue", "Empty", "TaskQueueListResp", Kind::kUnary},
       {"QueryQueue", query, task, Kind::kServerStream},
       {"QueryQueueStatistics", "TaskQueueStatisticsReq", "TaskQueueStatisticsResp", Kind::kUnary},
       {"QueryQueueStatistic", qid, "TaskQueueStatistics", Kind::kServerStream},
       {"ClearQueue", query, "Empty", Kind::kUnary},
       {"ConfigQueue", "TaskQueueConfigReq", "Empty", Kind::kUnary},
       {"PauseQueue", qid, "Empty", Kind::kUnary},
       {"StartQuque", qid, "Empty", Kind::kUnary},
       {"QueryQueueMessage", query, "QueueMessageResp", Kind::kServerStream},
       {"CreateTask", "TaskCreateRequest", task, Kind::kUnary},
       {"CreateTasks", "TaskCreateRequests", task, Kind::kServerStream},
       {"QueryTask", tid, task, Kind::kServerStream},
       {"ResumeTask", tid, "Empty", Kind::kUnary},
       {"PauseTask", tid, "Empty", Kind::kUnary},
       {"DeleteTask", tid, "Empty", Kind::kUnary},
       {"SubscribeQueueMsg", qid, "MiniMessageResp", Kind::kServerStream},
       {"CreateTaskUploadFolder", folder, "Empty", Kind::kUnary},
       {"CreateTaskDownloadFolder", folder, "Empty", Kind::kUnary}});
}

// DeviceChanged has Empty on both sides and streams from the server, so its kind is all that sets
// it apart from a call with no content. MountArchive likewise streams Empty, whereas MountDisk and
// MountRemoteDisk are unary.
TEST(CommonLocaldeviceServices, PeripheralDeviceService) {
  ExpectMethods(kC + "PeripheralDeviceService",
                {{"DeviceChanged", "Empty", "Empty", Kind::kServerStream},
                 {"ListFilesystems", "Empty", "ListFilesystemsReply", Kind::kUnary},
                 {"ListRemoteFilesystems", "Empty", "ListRemoteFilesystemReply", Kind::kUnary},
                 {"MountDisk", "MountDiskRequest", "Empty", Kind::kUnary},
                 {"MountRemoteDisk", "MountRemoteDiskRequest", "MountRemoteDiskResp", Kind::kUnary},
                 {"UmountFilesystem", "UmountFilesystemRequest", "Empty", Kind::kUnary},
                 {"MountArchive", "MountArchiveRequest", "Empty", Kind::kServerStream},
                 {"PowerOffDisk", "PowerOffDiskRequest", "Empty", Kind::kUnary}});
}

// QueryMessage, MarkAsRead and DelMessage take the same MessageActionRequest and differ in what
// they return. LatestMessage is the one streaming method; it returns the same Msg as the unary
// QueryMessage.
TEST(CommonLocaldeviceServices, MessageService) {
  const std::string list = "ListMessagesResponse";
  const std::string action = "MessageActionRequest";
  ExpectMethods(
      kC + "MessageService",
      {{"ListMessages", "Empty", list, Kind::kUnary},
       {"ListReadMessages", "Empty", list, Kind::kUnary},
       {"ListUnReadMessages", "Empty", list, Kind::kUnary},
       {"QueryMessage", action, "Msg", Kind::kUnary},
       {"MarkAsRead", action, "MarkAsReadResponse", Kind::kUnary},
       {"DelMessage", action, "DelMessageResponse", Kind::kUnary},
       {"NewMessage", "NewMessageRequest", "NewMessageResponse", Kind::kUnary},
       {"LatestMessage", "Empty", "Msg", Kind::kServerStream},
       {"HandleNoTrustDeviceUser", "HandleNoTrustDeviceUserRequest", "Empty", Kind::kUnary}});
}

// Three small services in one test. DeviceService and NetworkManager both have a method called
// Query that takes Empty, so the service name in front is what keeps the two calls distinct on the
// wire.
TEST(CommonLocaldeviceServices, DeviceInformationServices) {
  ExpectMethods(kL + "UserConfig",
                {{"GetUserConfig", "GetUserConfigRequest", "GetUserConfigResponse", Kind::kUnary},
                 {"SetUserConfig", "SetUserConfigRequest", "SetUserConfigResponse", Kind::kUnary}});
  // The inner braces make a list of one row. Growth of this service means adding rows, not another
  // call.
  ExpectMethods(kL + "DeviceService", {{"Query", "Empty", "DeviceInfo", Kind::kUnary}});
  ExpectMethods(kL + "NetworkManager", {{"Query", "Empty", "NetworkInformation", Kind::kUnary}});
}

// Seletor is the spelling used in the method and in both of its messages. The method name is part
// of the call path, so it cannot be changed on one side alone.
TEST(CommonLocaldeviceServices, DialogManager) {
  ExpectMethods(
      kL + "DialogManager",
      {{"Question", "QuestionRequest", "QuestionResult", Kind::kUnary},
       {"MessageBox", "MessageBoxRequest", "Empty", Kind::kUnary},
       {"Password", "PasswordRequest", "PasswordResult", Kind::kUnary},
       {"OpenFileSeletor", "OpenFileSeletorRequest", "OpenFileSeletorResult", Kind::kUnary}});
}

// Five of the ten methods return PhotoMeta, three of them as a server stream; QueryPhoto returns a
// single one. A row copied from its neighbour can thus be right in its types and wrong in its
// kind.
TEST(CommonLocaldeviceServices, PhotoLibrary) {
  const std::string meta = "PhotoMeta";
  ExpectMethods(
      kL + "PhotoLibrary",
      {{"MakeAlbum", "MakeAlbumRequest", "Album", Kind::kUnary},
       {"ListAlbums", "ListAlbumsRequest", "ListAlbumsReply", Kind::kUnary},
       {"PutPhoto", "PutPhotoRequest", "PutPhotoReply", Kind::kServerStream},
       {"DeletePhoto", "DeletePhotoRequest", "DeletePhotoReply", Kind::kUnary},
       {"ListPhotoMetas", "ListPhotoMetasRequest", meta, Kind::kServerStream},
       {"ListAssets", "ListAssetsRequest", meta, Kind::kServerStream},
       {"QueryPhoto", "QueryPhotoRequest", meta, Kind::kUnary},
       {"ListAssetStats", "ListAssetStatsRequest", "ListAssetStatsReply", Kind::kServerStream},
       {"ListAssetsByIds", "ListAssetsByIdsRequest", meta, Kind::kServerStream},
       {"QueryAssetUrlPath", "Empty", "QueryAssetUrlPathReply", Kind::kUnary}});
}

// The schema-only services have no typed client, but their methods still
// stand in the registered descriptors; the streaming kinds are checked since
// they are the part a transcription most easily flips.
TEST(CommonLocaldeviceServices, SchemaOnlyServices) {
  // Expected size of a service and its streaming methods. Unary methods are not named; they are
  // covered by the count.
  struct Case {
    std::string service;
    // Number of methods of all kinds, the streaming ones included.
    int methods;
    // Must hold non-unary kinds, because its size is compared with the number of non-unary methods
    // found. A unary row here would raise the expected total and fail the case.
    std::vector<std::pair<std::string, Kind>> streaming;  // every non-unary method
  };
  const std::vector<Case> cases = {
      {kC + "APIGateway", 3, {}},
      {kC + "ApkShell", 2, {}},
      {kC + "BrowserOnlyProxy", 4, {{"PairAllDevices", Kind::kServerStream}}},
      {kC + "MediaMeta", 2, {{"GetUserMediaMetaBatch", Kind::kBidi}}},
      {kC + "Thumbnail", 1, {}},
      {kL + "Client", 1, {}},
      {kL + "CloudDriver", 3, {}},
      {kL + "OnewaySync", 3, {}},
      {kL + "BleManager", 6, {{"ScanBle", Kind::kServerStream}}},
      {kL + "LocalLaunchService", 5, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.service);
    // Looked up through descriptors, since no generated client class is needed for this; linking
    // the message code is enough to register the service.
    const ServiceDescriptor* s = Pool().FindServiceByName(c.service);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->method_count(), c.methods);
    // Counting and naming work together. BleManager has six methods and lists ScanBle alone: if
    // another of them became a stream the count would be 2 against 1, and if ScanBle became unary
    // both the count and its own kind check below would fail.
    int streaming = 0;
    for (int i = 0; i < s->method_count(); ++i)
      if (KindOf(s->method(i)) != Kind::kUnary) ++streaming;
    // The cast keeps the comparison between two ints, as size() is unsigned.
    EXPECT_EQ(streaming, static_cast<int>(c.streaming.size()));
    for (const auto& [name, kind] : c.streaming) {
      const MethodDescriptor* m = s->FindMethodByName(name);
      ASSERT_NE(m, nullptr) << name;
      // Separates the streaming kinds from each other, which the count cannot do:
      // GetUserMediaMetaBatch turned from bidirectional into a server stream would still count as
      // one.
      EXPECT_EQ(KindOf(m), kind) << name;
    }
  }
  // Method order of the schema-only services, where a sample is cheap.
  const ServiceDescriptor* gw = Pool().FindServiceByName(kC + "APIGateway");
  // These lookups stand outside the loop, so they need null checks of their own before an index is
  // used.
  ASSERT_NE(gw, nullptr);
  EXPECT_EQ(gw->method(0)->name(), "QueryGatewayInfo");
  // Checking the first and last of three methods also fixes the middle one's place as long as the
  // count of 3 holds, though not its name.
  EXPECT_EQ(gw->method(2)->name(), "AccessHTTPService");
  const ServiceDescriptor* launch = Pool().FindServiceByName(kL + "LocalLaunchService");
  ASSERT_NE(launch, nullptr);
  EXPECT_EQ(launch->method(3)->name(), "OpenUnsafeApp");
  // OpenUnsafeApp has a request type of its own but shares its reply with OpenApp; there is no
  // OpenUnsafeAppReply in the message list of local-launch.proto.
  EXPECT_EQ(launch->method(3)->output_type()->full_name(), kL + "OpenAppReply");
  const ServiceDescriptor* cloud = Pool().FindServiceByName(kL + "CloudDriver");
  ASSERT_NE(cloud, nullptr);
  // OpenFile is the last method although its messages are the first two in cloud-driver.proto.
  // Method order and message order are independent, so one cannot be derived from the other.
  EXPECT_EQ(cloud->method(2)->name(), "OpenFile");
}

// ---------------------------------------------------------------------------
// Options: MountDisk's security requirement and ListPhotoMetas' deprecation
// are the only options in these files.

TEST(CommonLocaldeviceOptions, MountDiskRequiresUserDocumentPermission) {
  // Reads the custom option from the compiled method descriptor and checks its fields one by one.
  // The extension code comes from security_context.pb.h, which has to be linked for the option to
  // be read as a typed message.
  const MethodDescriptor* m =
      Pool().FindMethodByName("corvane.apis.common.PeripheralDeviceService.MountDisk");
  ASSERT_NE(m, nullptr);
  // Must come first and be fatal. GetExtension() on a missing option returns a default message,
  // and the checks below would then report wrong values instead of the real cause.
  ASSERT_TRUE(m->options().HasExtension(corvane::apis::common::scontext));
  // A reference into the method's options, which belong to the descriptor; nothing is copied and
  // nothing has to be freed.
  const corvane::apis::common::SecurityContextRequire& req =
      m->options().GetExtension(corvane::apis::common::scontext);
  // Exactly one permission is expected, and the check guards the index below. A second permission
  // would tighten the requirement, and looking at entry 0 alone would miss that.
  ASSERT_EQ(req.require_permissions_size(), 1);
  EXPECT_EQ(req.require_permissions(0), corvane::apis::common::USER_DOCUMENT);
  EXPECT_EQ(req.require_user_class(), corvane::apis::common::ANY_USER);
  // An unset field and an explicit false read the same here, so these two lines hold the effective
  // values and not whether the schema writes them out.
  EXPECT_FALSE(req.require_from_backend());
  EXPECT_FALSE(req.disable_behalf_of_uid());
}

// The counterpart of the MountDisk test: walks the services of all listed files and expects the
// option to be absent elsewhere. A method that gains a requirement must be exempted here and given
// a test of its own.
TEST(CommonLocaldeviceOptions, NoOtherMethodCarriesASecurityRequirement) {
  for (const std::string& path : kFiles) {
    const FileDescriptor* f = File(path);
    ASSERT_NE(f, nullptr) << path;
    for (int i = 0; i < f->service_count(); ++i) {
      const ServiceDescriptor* s = f->service(i);
      for (int j = 0; j < s->method_count(); ++j) {
        const MethodDescriptor* m = s->method(j);
        // The name includes package and service, so a method called MountDisk in another service
        // would still be checked. MountRemoteDisk is not exempted either.
        if (m->full_name() == "corvane.apis.common.PeripheralDeviceService.MountDisk") continue;
        EXPECT_FALSE(m->options().HasExtension(corvane::apis::common::scontext))
            << m->full_name();
      }
    }
    // A different extension from the one above: scontext sits on methods, target_uid_field on
    // messages. Both come from security_context.pb.h.
    ForEachMessage(f, [&](const Descriptor* d) {
      EXPECT_FALSE(d->options().HasExtension(corvane::apis::common::target_uid_field))
          << d->full_name();
    });
  }
}

// Checks that the flag is set on the one method and on nothing else among methods, messages and
// fields. Deprecation does not alter the wire format, but it does lead protoc to mark generated
// code, so a misplaced flag can bring compiler warnings to callers.
TEST(CommonLocaldeviceOptions, OnlyListPhotoMetasIsDeprecated) {
  const MethodDescriptor* list =
      Pool().FindMethodByName("corvane.apis.localdevice.PhotoLibrary.ListPhotoMetas");
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(list->options().deprecated());
  // Marking the method does not mark its request type; the two have separate options, and
  // ListPhotoMetasRequest has to stay free of the flag.
  EXPECT_FALSE(list->input_type()->options().deprecated());

  for (const std::string& path : kFiles) {
    const FileDescriptor* f = File(path);
    ASSERT_NE(f, nullptr) << path;
    for (int i = 0; i < f->service_count(); ++i) {
      const ServiceDescriptor* s = f->service(i);
      for (int j = 0; j < s->method_count(); ++j) {
        const MethodDescriptor* m = s->method(j);
        // Compares descriptor addresses, as both come from the registered pool. The null check on
        // list has to stand before the loop: with a null pointer no method would be skipped and
        // the real one would be reported as a mistake.
        if (m == list) continue;
        EXPECT_FALSE(m->options().deprecated()) << m->full_name();
      }
    }
    ForEachMessage(f, [&](const Descriptor* d) {
      // Message and field options are separate, so both are looked at. ListPhotoMetasRequest is
      // covered again here along with its fields.
      EXPECT_FALSE(d->options().deprecated()) << d->full_name();
      for (int k = 0; k < d->field_count(); ++k)
        EXPECT_FALSE(d->field(k)->options().deprecated()) << d->field(k)->full_name();
    });
  }
}

// ---------------------------------------------------------------------------
// Typed clients exist exactly for the services that the gateway record and
// the device proxy hold.

TEST(CommonLocaldeviceClients, ExistForServicesWithAClient) {
  // Never dialled: a stub only stores the channel.
  auto channel = grpc::CreateChannel("localhost:1", grpc::InsecureChannelCredentials());
  // Most of this test is done by the compiler: each line needs the service class from a .grpc.pb.h
  // header, so a missing client breaks the build before anything runs. The eleven services here
  // and the nine files in the next test together account for the twenty in kFiles.
  EXPECT_NE(corvane::apis::common::BoxService::NewStub(channel), nullptr);
  EXPECT_NE(corvane::apis::common::ISCSIService::NewStub(channel), nullptr);
  EXPECT_NE(corvane::apis::common::FileHandler::NewStub(channel), nullptr);
  EXPECT_NE(corvane::apis::common::FileTransferService::NewStub(channel), nullptr);
  EXPECT_NE(corvane::apis::common::PeripheralDeviceService::NewStub(channel), nullptr);
  EXPECT_NE(corvane::apis::common::MessageService::NewStub(channel), nullptr);
  EXPECT_NE(corvane::apis::localdevice::UserConfig::NewStub(channel), nullptr);
  EXPECT_NE(corvane::apis::localdevice::DeviceService::NewStub(channel), nullptr);
  EXPECT_NE(corvane::apis::localdevice::NetworkManager::NewStub(channel), nullptr);
  EXPECT_NE(corvane::apis::localdevice::DialogManager::NewStub(channel), nullptr);
  EXPECT_NE(corvane::apis::localdevice::PhotoLibrary::NewStub(channel), nullptr);
}

// Looks for client headers on disk, because a missing class cannot be tested by using it. The test
// depends on the folder given by ADDRIX_SCHEMA_GEN_DIR as it stands at run time, so a client
// header left there by an earlier generation run fails it just as a fresh one would.
TEST(CommonLocaldeviceClients, NoneForSchemaOnlyServices) {
  // The build compiles the folder of generated code in (see CMakeLists.txt).
  const std::filesystem::path gen = ADDRIX_SCHEMA_GEN_DIR;
  // The generated message code must be there, or the check below proves nothing.
  ASSERT_TRUE(std::filesystem::exists(gen / "common/gateway.pb.h"));
  // Paths are relative to the generated folder and have no suffix. There are nine files for ten
  // services, because media_meta.proto declares both MediaMeta and Thumbnail.
  for (const char* base :
       {"common/gateway", "common/apk_shell", "common/browseronly", "common/media_meta",
        "localdevice/client", "localdevice/cloud-driver", "localdevice/oneway-sync",
        "localdevice/ble", "localdevice/local-launch"}) {
    // For "common/gateway" this looks for common/gateway.grpc.pb.h next to the gateway.pb.h
    // checked above. The check is non-fatal, so one run lists all the unexpected headers.
    EXPECT_FALSE(std::filesystem::exists(gen / (std::string(base) + ".grpc.pb.h"))) << base;
  }
}

}  // namespace
}  // namespace schemas
