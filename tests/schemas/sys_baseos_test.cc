// Checks the registered descriptors of the system, base-OS, cgroup statistics,
// remote control and remote input method schema files against the platform's
// wire contract: paths, packages and imports, declaration order (which fixes
// index paths), field numbers, types and labels, proto3 optional fields,
// method names and stream kinds, and the method options that matter
// (scontext, deprecated). A transcription slip in a .proto file shows up here
// instead of as a silent wire incompatibility.
//
// This file includes every generated header of those schema files, so a C++
// name clash between them (they share namespaces) fails the build here.

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/empty.pb.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/support/client_interceptor.h>
#include <gtest/gtest.h>

#include "baseos/driver.pb.h"
#include "baseos/fault-fix.pb.h"
#include "baseos/osupgrader.pb.h"
#include "baseos/power.pb.h"
#include "baseos/qserver.pb.h"
#include "common/security_context.pb.h"
#include "localdevice/remote-control.grpc.pb.h"
#include "localdevice/remote-input-method.grpc.pb.h"
#include "sys/btled.pb.h"
#include "sys/btrfs.grpc.pb.h"
#include "sys/devopt.pb.h"
#include "sys/dirmon.grpc.pb.h"
#include "sys/event.pb.h"
#include "sys/hal.pb.h"
#include "sys/ingress.grpc.pb.h"
#include "sys/network_manager.pb.h"
#include "sys/package_manager.grpc.pb.h"
#include "sys/stats/cgroup_metrics.pb.h"
#include "sys/tvos.grpc.pb.h"
#include "sys/version.grpc.pb.h"
#include "tests/schemas/descriptor_checks.h"

namespace schemas {
namespace {

using enum Kind;
using enum Label;

// Both the table of files and the import identity check use these two constants, so the two places
// cannot drift apart in spelling.
constexpr char kSecurity[] = "common/security_context.proto";
constexpr char kCgroup[] = "sys/stats/cgroup_metrics.proto";

// Adds the enums declared directly in each message, at any depth, to the file's top-level ones.
// The walk visits a message once, so no enum counts twice. For sys/hal.proto that is 2 top-level
// enums plus one each in FanConfig, PLedEffect, ButtonEventQueue and RawButtonEvent, which makes
// 6.
int CountEnums(const FileDescriptor* f) {
  int n = f->enum_type_count();
  ForEachMessage(f, [&](const Descriptor* m) { n += m->enum_type_count(); });
  return n;
}

// The walk also reaches the entry message that protoc generates for a map field.
// sys/package_manager.proto lists 35 top-level messages, and MetricsEntry inside
// QueryAppResourceResponse brings the count to 36.
int CountMessages(const FileDescriptor* f) {
  int n = 0;
  ForEachMessage(f, [&](const Descriptor*) { ++n; });
  return n;
}

// ---------------------------------------------------------------------------
// Files: paths, packages, imports, counts and declaration order.

struct FileFacts {
  // The path under which the generated code registers the file, which is also the string other
  // files import it by.
  const char* path;
  const char* package;
  // Compared in the order of the import statements, so reordering imports in a .proto file means
  // reordering them here.
  std::vector<std::string> imports;
  int enums;     // nested included
  // Together with the enum count this covers the nested declarations that the name lists below
  // leave out. Adding a nested type therefore changes a count and no list.
  int messages;  // nested and map entries included
  // This and the next two are split by Words(), so only spelling and order matter. Where a list
  // spans several literals, each piece but the last must end in a space, or the names on either
  // side of the join fuse into one.
  const char* services;
  const char* top_enums;
  const char* top_messages;  // declaration order = index order
};

// The one list of schema files that the file checks and the sweeps further down share. A new row
// puts its file under the optional, deprecation, method option and reserved number checks as well,
// so their expected results may need new entries. The common security file appears here only as an
// import and is not swept.
const std::vector<FileFacts>& Files() {
  // Built on the first call and kept for the whole run, so callers can hold references to its
  // rows.
  static const std::vector<FileFacts> files = {
      {"sys/btled.proto", "corvane.apis.sys", {}, 1, 3, "ButtonLedSessionService", "",
       "ButtonLedSessionInfo LedStream ButtonStream"},
      {"sys/btrfs.proto", "corvane.apis.sys", {kEmpty}, 0, 6, "BtrfsUtil", "",
       "BtrfsSubvolCreateRequest BtrfsSubvolInfoRequest BtrfsSubvolInfoResponse "
       "BtrfsSubvolFindNewRequest BtrfsSubvolFindNewResponse BtrfsRenameRequest"},
      {"sys/devopt.proto", "corvane.apis.sys", {kEmpty}, 0, 2, "DevOptService", "",
       "SshdEnableRequest EnableSshdResponse"},
      {"sys/dirmon.proto", "corvane.apis.sys", {}, 0, 3, "DirMonitor", "",
       "DirMonitorFindNewRequest DirMonitorFindNewResponse StreamDirMonitorFindNewResp"},
      {"sys/event.proto", "corvane.apis.sys", {kEmpty}, 0, 3, "EventService", "",
       "SubscribeRequest Event SendRequest"},
      {"sys/hal.proto", "corvane.apis.sys", {kEmpty, kTimestamp}, 6, 17, "HalService FanService",
       "FanType HIButtonKind",
       "FanStatus FanInfoResponse FanConfig SetFanConfigReq SetFanConfigResp GetFanConfigReq "
       "GetFanConfigResp PLedState SLedState PLedEffect ButtonEventQueue GetButtonEventRequest "
       "RawButtonEvent HIButtonEvent TriggerBtnRequest FanRpm"},
      {"sys/ingress.proto", "corvane.apis.sys", {kEmpty}, 0, 6,
       "AccessControlerService UserSessionService", "",
       "AppAccessPolicyRequest AppAccessPolicy IngressAppLastAccessTimeRequest "
       "IngressAppLastAccessTimeResponse SubscribeEventRequest SubscribeEventResponse"},
      {"sys/network_manager.proto", "corvane.apis.sys", {kEmpty}, 5, 14, "NetworkManager",
       "NetworkDeviceStatus KeyMgmt WifiConnectResult",
       "AccessPointInfo AccessPointInfoList NetworkDeviceStatusInfo WifiConnectInfo "
       "WifiConnectTempInfo WifiForgetInfo WifiConfigInfo WifiConnectReply ConnectivityRequest "
       "ConnectivityReply GetConnectivityReply NmcliCallRequest NmcliCallReply"},
      {"sys/package_manager.proto", "corvane.apis.sys", {kEmpty, kSecurity, kTimestamp, kCgroup}, 5,
       36, "PackageManager", "AppStatus InstanceStatus Action",
       "StopMySelfRequest RestartMySelfResponse InstallRequest InstallVBXRequest "
       "InstallVBXResponse UninstallRequest AppDownloadProgress AppInfo AppCfg GetAppCfgRequest "
       "GetAppCfgResponse ChangeDeployCfgRequest ChangeDeployCfgResponse QueryAppResourceRequest "
       "QueryAppResourceResponse QueryApplicationRequest QueryApplicationResponse "
       "QueryAppStorageUsageRequest AppStorageUsage UserPermission GetUserPermissionsRequest "
       "Appid GetActionURLRequest GetActionURLResponse ListFileHandlerRequest FileHandlerInfo "
       "ListFileHandlerResponse AppInstance SubscribeAppChangeRequest SubscribeAppChangeResponse "
       "PendingTaskInfo QueryPendingTaskRequest QueryPendingTaskResponse "
       "CancelPendingTaskRequest CancelPendingTaskResponse"},
      {"sys/tvos.proto", "corvane.apis.sys", {kEmpty}, 0, 11, "TvOS", "",
       "RunRequest StatusResponse IsHDMIConnectedResponse IsLoggedInResponse AddBookmarkRequest "
       "ListBookmarkResponse DelBookmarkRequest ListBookmarkIconRequest ListBookmarkIconResponse "
       "BookmarkWitoutIcon Bookmark"},
      {"sys/version.proto", "corvane.apis.sys", {kEmpty}, 0, 1, "VersionInfoService", "",
       "VersionInfo"},
      {"baseos/driver.proto", "corvane.boxservice.daemon", {kEmpty}, 1, 6, "DriverService",
       "DriverFanMode",
       "DriverInfo DriverCoreTemp DriverStatus DriverSetWifiRequest DriverSetFanRequest "
       "DriverPled"},
      {"baseos/fault-fix.proto", "corvane.boxservice.daemon", {kEmpty}, 1, 3, "FaultFixService", "",
       "BootOption UploadLogOption UploadLogId"},
      {"baseos/qserver.proto", "corvane.apis.sys", {kTimestamp, kEmpty}, 4, 30, "QPortalSys",
       "DialerRole Role",
       "RegisterBoxServiceRequest RegisterBoxServiceReply EmitBoxServiceChangedRequest "
       "QueryBoxServicePeerCredRequest QueryBoxServicePeerCredResponse FarProxyRequest "
       "FarProxyReply ListUsersReply QServerInfo Device ListEndDeviceRequest ListEndDeviceReply "
       "UserID ChangeRoleReqeust QueryRoleReply ResetPasswordRequest DeleteUserRequest "
       "CreateUserRequest CheckPasswordRequest ChangeTrustEndDeviceRequest "
       "ChangeTrustEndDeviceReply SetupQServerRequest SetupQServerReply ResetQServerRequest "
       "ResetQServerReply PeersInfo GetPasswordHashRequest GetPasswordHashResponse "
       "SetPasswordHashRequest SetRelayRequest"},
      {"baseos/osupgrader.proto", "corvane.boxservice.daemon", {kEmpty}, 1, 3, "OSUpgraderService",
       "", "OSUpgraderDownloadEntry OSUpgraderDownloadRequest OSUpgraderInfo"},
      {"baseos/power.proto", "corvane.boxservice.daemon", {kEmpty}, 1, 1, "PowerService", "",
       "ShutdownRequest"},
      {"localdevice/remote-control.proto", "corvane.apis.localdevice", {kEmpty, kTimestamp}, 5, 40,
       "RemoteControl", "InputEvent EventState TouchEvent Layer",
       "SendKeyboardEventRequest MovePosition SendTouchpadEventRequest SendTouchpadMoveRequest "
       "SendMouseMoveByDirectionRequest SendMouseMoveRequest SendMouseWheelRequest "
       "SetRemoteScreenRectRequest WriteClipboardRequest ReadClipboardResponse PasteContent "
       "ListSinkInputsResponse ListSinksRepsonse CardProfile ListCardsResponse "
       "SetDefaultSinkRequest SetCardProfileRequest SinkRequest GetMuteResponse "
       "SetSinkMuteRequest GetSinkVolumeResponse ChangeVolumeRequest SetVolumeRequest "
       "BrowserActionRequest BleDevice BleDeviceRequest BleScanDevicesResponse "
       "BleScanStatusResponse ScreenLayer DebugTestReply GetBrowserURLResponse "
       "OcrActionClickRequest OcrActionClickResponse AsrRecordTimeRequest "
       "UseNumberNavigatorRequest UseNumberNavigatorResponse OpenAppResquest"},
      {"localdevice/remote-input-method.proto", "corvane.apis.localdevice", {kEmpty}, 0, 3, "Rim",
       "", "InputContentReply IsInputFocusResponse SetInputTextRequest"},
      {kCgroup, "io.containerd.cgroups.v2", {}, 0, 10, "", "",
       "Metrics PidsStat CPUStat MemoryStat MemoryEvents RdmaStat RdmaEntry IOStat IOEntry "
       "HugeTlbStat"},
  };
  return files;
}

// Runs each row of Files() against the pool. Order is part of the comparison throughout, because
// the position of a declaration is its index, and the index paths checked later are built from
// those positions.
TEST(SysBaseosFiles, RegisterUnderTheirPathsWithPackageImportsAndOrder) {
  for (const FileFacts& want : Files()) {
    SCOPED_TRACE(want.path);
    const FileDescriptor* f = Pool().FindFileByName(want.path);
    // A missing file ends the whole test, so later rows go unchecked until it is found. The
    // comparisons after this line only record a failure and let the other rows run.
    ASSERT_NE(f, nullptr);
    // The expectations on labels, presence and packing in the later tests rest on proto3 rules, so
    // the syntax is pinned first.
    EXPECT_EQ(f->syntax(), FileDescriptor::SYNTAX_PROTO3);
    EXPECT_EQ(f->package(), want.package);
    std::vector<std::string> imports;
    for (int i = 0; i < f->dependency_count(); ++i) imports.push_back(f->dependency(i)->name());
    EXPECT_EQ(imports, want.imports);
    // Counts and name lists complement each other: a renamed nested message passes both here,
    // while an added or removed one changes the count.
    EXPECT_EQ(CountEnums(f), want.enums);
    EXPECT_EQ(CountMessages(f), want.messages);
    // Covers extensions declared at file level. The method option extension used by the package
    // manager is imported, not declared in a swept file.
    EXPECT_EQ(f->extension_count(), 0);

    // Gathered in index order and compared as vectors, so two swapped declarations fail even
    // though the set of names is unchanged. With DialerRole and Role exchanged, for example, both
    // names still exist but Role would get index 0.
    std::vector<std::string> services, enums, messages;
    for (int i = 0; i < f->service_count(); ++i) services.push_back(f->service(i)->name());
    for (int i = 0; i < f->enum_type_count(); ++i) enums.push_back(f->enum_type(i)->name());
    for (int i = 0; i < f->message_type_count(); ++i) messages.push_back(f->message_type(i)->name());
    EXPECT_EQ(services, Words(want.services));
    EXPECT_EQ(enums, Words(want.top_enums));
    EXPECT_EQ(messages, Words(want.top_messages));
  }
}

// Compares descriptor pointers instead of names. A pool holds one descriptor per declaration, so
// equal pointers show that the package manager imports this very file and not a second copy of the
// same messages.
TEST(SysBaseosFiles, CgroupStatisticsAreDeclaredOnceAndImportedFromThere) {
  const FileDescriptor* stats = Pool().FindFileByName(kCgroup);
  ASSERT_NE(stats, nullptr);
  // Three of the file's ten messages stand for the rest: the first one, one from the io statistics
  // and the last one.
  for (const char* name : {"io.containerd.cgroups.v2.Metrics", "io.containerd.cgroups.v2.IOEntry",
                           "io.containerd.cgroups.v2.HugeTlbStat"}) {
    const Descriptor* m = Pool().FindMessageTypeByName(name);
    ASSERT_NE(m, nullptr) << name;
    EXPECT_EQ(m->file(), stats) << name;
  }
  const FileDescriptor* pm = Pool().FindFileByName("sys/package_manager.proto");
  ASSERT_NE(pm, nullptr);
  // Guards the indexed accesses below. The positions follow the import list in Files(): empty is
  // 0, security context 1, timestamp 2 and cgroup metrics 3.
  ASSERT_EQ(pm->dependency_count(), 4);
  EXPECT_EQ(pm->dependency(3), stats);
  EXPECT_EQ(pm->dependency(1), Pool().FindFileByName(kSecurity));
}

TEST(SysBaseosFiles, SharedPackageNamesStayApart) {
  // qserver shares corvane.apis.sys with the system files, and several of its
  // names (and the daemon's) recur in corvane.apis.common.
  const std::vector<std::pair<const char*, const char*>> by_file = {
      {"corvane.apis.sys.UserID", "baseos/qserver.proto"},
      {"corvane.apis.sys.Role", "baseos/qserver.proto"},
      {"corvane.apis.sys.FanStatus", "sys/hal.proto"},
      {"corvane.apis.sys.NetworkManager", "sys/network_manager.proto"},
      {"corvane.apis.localdevice.RemoteControl", "localdevice/remote-control.proto"},
      {"corvane.boxservice.daemon.BootOption", "baseos/fault-fix.proto"},
      {"corvane.boxservice.daemon.ShutdownRequest", "baseos/power.proto"},
  };
  // The symbol look-up accepts any kind of declaration, which lets one table mix messages such as
  // UserID, the enum Role and services such as NetworkManager.
  for (const auto& [name, path] : by_file) {
    const FileDescriptor* f = Pool().FindFileContainingSymbol(name);
    ASSERT_NE(f, nullptr) << name;
    // The name found is a string, so this compares the text of the path and not two pointers.
    EXPECT_EQ(f->name(), path) << name;
  }
  const Descriptor* boot = Pool().FindMessageTypeByName("corvane.boxservice.daemon.BootOption");
  ASSERT_NE(boot, nullptr);
  // Checks the content of the message as well as its home: a single field, called type. The count
  // comes first because field(0) needs at least one field to exist.
  ASSERT_EQ(boot->field_count(), 1);
  EXPECT_EQ(boot->field(0)->name(), "type");
}

// ---------------------------------------------------------------------------
// Services: method names, request and reply types, stream kinds.

TEST(SysBaseosServices, RemoteControlMethodsInDeclarationOrder) {
  // Short type names are completed with the service's package, so SendKeyboardEventRequest becomes
  // corvane.apis.localdevice.SendKeyboardEventRequest. Spellings such as ListSinksRepsonse and
  // OpenAppResquest are the registered names, and changing them only here would make the
  // comparison fail. Two methods stream from the client, MouseMoveStream and MouseWheelStream, and
  // they take the same requests as their unary partners. Two stream from the server,
  // BleScanDevices and DebugTest.
  ExpectMethods("corvane.apis.localdevice.RemoteControl", {
      {"SendKeyboardEvent", "SendKeyboardEventRequest", "Empty", kUnary},
      {"SendTouchpadEvent", "SendTouchpadEventRequest", "Empty", kUnary},
      {"SendTouchpadClick", "Empty", "Empty", kUnary},
      {"SendTouchpadRightClick", "Empty", "Empty", kUnary},
      {"SendTouchpadDoubleClick", "Empty", "Empty", kUnary},
      {"SendTouchpadMove", "SendTouchpadMoveRequest", "Empty", kUnary},
      {"SendMouseMoveLeft", "SendMouseMoveByDirectionRequest", "Empty", kUnary},
      {"SendMouseMoveRight", "SendMouseMoveByDirectionRequest", "Empty", kUnary},
      {"SendMouseMoveUp", "SendMouseMoveByDirectionRequest", "Empty", kUnary},
      {"SendMouseMove", "SendMouseMoveRequest", "Empty", kUnary},
      {"MouseMoveStream", "SendMouseMoveRequest", "Empty", kClientStream},
      {"SendMouseLeftClick", "Empty", "Empty", kUnary},
      {"SendMouseRightClick", "Empty", "Empty", kUnary},
      {"SendMouseMiddleClick", "Empty", "Empty", kUnary},
      {"SendMouseWheel", "SendMouseWheelRequest", "Empty", kUnary},
      {"MouseWheelStream", "SendMouseWheelRequest", "Empty", kClientStream},
      {"SendMouseDoubleClick", "Empty", "Empty", kUnary},
      {"SetRemoteScreenRect", "SetRemoteScreenRectRequest", "Empty", kUnary},
      {"WriteClipboard", "WriteClipboardRequest", "Empty", kUnary},
      {"ReadClipboard", "Empty", "ReadClipboardResponse", kUnary},
      {"DoPaste", "PasteContent", "Empty", kUnary},
      {"BrowserAction", "BrowserActionRequest", "Empty", kUnary},
      {"ListSinkInputs", "Empty", "ListSinkInputsResponse", kUnary},
      {"ListSinks", "Empty", "ListSinksRepsonse", kUnary},
      {"ListCards", "Empty", "ListCardsResponse", kUnary},
      {"SetDefaultSink", "SetDefaultSinkRequest", "Empty", kUnary},
      {"SetCardProfile", "SetCardProfileRequest", "Empty", kUnary},
      {"GetMute", "Empty", "GetMuteResponse", kUnary},
      {"ToggleMute", "Empty", "GetMuteResponse", kUnary},
      {"GetVolume", "SinkRequest", "GetSinkVolumeResponse", kUnary},
      {"IncreaseVolume", "ChangeVolumeRequest", "Empty", kUnary},
      {"DecreaseVolume", "ChangeVolumeRequest", "Empty", kUnary},
      {"SetVolume", "SetVolumeRequest", "Empty", kUnary},
      {"BleStopScan", "Empty", "Empty", kUnary},
      {"BleStartScan", "Empty", "Empty", kUnary},
      {"BleScanStatus", "Empty", "BleScanStatusResponse", kUnary},
      {"BleScanDevices", "Empty", "BleScanDevicesResponse", kServerStream},
      {"BleConnectDevice", "BleDeviceRequest", "Empty", kUnary},
      {"BleDisconnectDevice", "BleDeviceRequest", "Empty", kUnary},
      {"BleRemoveDevice", "BleDeviceRequest", "Empty", kUnary},
      {"BleRefreshDevices", "Empty", "Empty", kUnary},
      {"SetScreenLayer", "ScreenLayer", "Empty", kUnary},
      {"GetScreenLayer", "Empty", "ScreenLayer", kUnary},
      {"Logout", "Empty", "Empty", kUnary},
      {"DebugTest", "Empty", "DebugTestReply", kServerStream},
      {"GetBrowserURL", "Empty", "GetBrowserURLResponse", kUnary},
      {"OcrActionClick", "OcrActionClickRequest", "OcrActionClickResponse", kUnary},
      {"OcrDoScan", "Empty", "Empty", kUnary},
      {"AsrRecordTime", "AsrRecordTimeRequest", "Empty", kUnary},
      {"ResetDisplay", "Empty", "Empty", kUnary},
      {"UseNumberNavigator", "UseNumberNavigatorRequest", "UseNumberNavigatorResponse", kUnary},
      {"OpenApp", "OpenAppResquest", "Empty", kUnary},
  });
}

TEST(SysBaseosServices, PackageManagerMethodsInDeclarationOrder) {
  // Request and reply names do not follow from the method name and have to be read from the row:
  // StopMySelf answers with RestartMySelfResponse, and Pause, Resume and ClearCache all take
  // AppInstance. The last two rows are the deprecated methods. They still count towards the 20
  // methods, so dropping them from the schema would fail here as well as in the deprecation check.
  ExpectMethods("corvane.apis.sys.PackageManager", {
      {"InstallVBX", "InstallVBXRequest", "InstallVBXResponse", kUnary},
      {"Uninstall", "UninstallRequest", "Empty", kUnary},
      {"Pause", "AppInstance", "Empty", kUnary},
      {"Resume", "AppInstance", "Empty", kUnary},
      {"ClearCache", "AppInstance", "Empty", kUnary},
      {"ChangeDeployCfg", "ChangeDeployCfgRequest", "ChangeDeployCfgResponse", kUnary},
      {"QueryApplication", "QueryApplicationRequest", "QueryApplicationResponse", kUnary},
      {"QueryPendingTask", "QueryPendingTaskRequest", "QueryPendingTaskResponse", kUnary},
      {"CancelPendingTask", "CancelPendingTaskRequest", "CancelPendingTaskResponse", kUnary},
      {"SubscribeAppChange", "SubscribeAppChangeRequest", "SubscribeAppChangeResponse",
       kServerStream},
      {"QueryAppResource", "QueryAppResourceRequest", "QueryAppResourceResponse", kUnary},
      {"QueryAppStorageUsage", "QueryAppStorageUsageRequest", "AppStorageUsage", kUnary},
      {"GetAppCfg", "GetAppCfgRequest", "GetAppCfgResponse", kUnary},
      {"SetUserPermissions", "UserPermission", "Empty", kUnary},
      {"GetUserPermissions", "GetUserPermissionsRequest", "UserPermission", kUnary},
      {"GetActionURL", "GetActionURLRequest", "GetActionURLResponse", kUnary},
      {"ListFileHandler", "ListFileHandlerRequest", "ListFileHandlerResponse", kUnary},
      {"StopMySelf", "StopMySelfRequest", "RestartMySelfResponse", kUnary},
      {"PauseAppDownload", "Appid", "Empty", kUnary},
      {"Install", "InstallRequest", "Empty", kUnary},
  });
}

// Several services share this test. A failed assertion inside ExpectMethods returns from that
// helper alone, so one broken service does not keep the others from being checked.
TEST(SysBaseosServices, SmallerClientServicesInDeclarationOrder) {
  ExpectMethods("corvane.apis.localdevice.Rim", {
      {"ListenInputFocus", "Empty", "InputContentReply", kServerStream},
      {"ListenInputBlur", "Empty", "InputContentReply", kServerStream},
      {"GetInputText", "Empty", "InputContentReply", kUnary},
      {"SetInputText", "SetInputTextRequest", "Empty", kUnary},
      {"IsInputFocus", "Empty", "IsInputFocusResponse", kUnary},
      {"SendInputEventEnter", "Empty", "Empty", kUnary},
  });
  // Bookmark methods come in two reply shapes: ListBookmark and ListBookmarkIcon have separate
  // response types, and only the icon variant takes a request of its own.
  ExpectMethods("corvane.apis.sys.TvOS", {
      {"Run", "RunRequest", "Empty", kUnary},
      {"Status", "Empty", "StatusResponse", kUnary},
      {"Stop", "Empty", "Empty", kUnary},
      {"IsHDMIConnected", "Empty", "IsHDMIConnectedResponse", kUnary},
      {"IsLoggedIn", "Empty", "IsLoggedInResponse", kUnary},
      {"AddBookmark", "AddBookmarkRequest", "Empty", kUnary},
      {"ListBookmark", "Empty", "ListBookmarkResponse", kUnary},
      {"DelBookmark", "DelBookmarkRequest", "Empty", kUnary},
      {"ListBookmarkIcon", "ListBookmarkIconRequest", "ListBookmarkIconResponse", kUnary},
      {"KickLoggedIn", "Empty", "Empty", kUnary},
  });
  ExpectMethods("corvane.apis.sys.BtrfsUtil", {
      {"SubvolCreate", "BtrfsSubvolCreateRequest", "Empty", kUnary},
      {"SubvolInfo", "BtrfsSubvolInfoRequest", "BtrfsSubvolInfoResponse", kUnary},
      {"SubvolFindNew", "BtrfsSubvolFindNewRequest", "BtrfsSubvolFindNewResponse", kUnary},
      {"Rename", "BtrfsRenameRequest", "Empty", kUnary},
  });
  // Both methods take the same request, but the streaming one has its own reply type. Exchanging
  // the two reply types would leave the method names and stream kinds intact, and only the reply
  // column would notice.
  ExpectMethods("corvane.apis.sys.DirMonitor", {
      {"FindNew", "DirMonitorFindNewRequest", "DirMonitorFindNewResponse", kUnary},
      {"FindNewStream", "DirMonitorFindNewRequest", "StreamDirMonitorFindNewResp", kServerStream},
  });
  // The set and query methods share one request message. The direction shows in the reply, Empty
  // for the first and AppAccessPolicy for the second.
  ExpectMethods("corvane.apis.sys.AccessControlerService", {
      {"SetAppAccessPolicy", "AppAccessPolicyRequest", "Empty", kUnary},
      {"QueryAppAccessPolicy", "AppAccessPolicyRequest", "AppAccessPolicy", kUnary},
      {"GetAppLastAccessTime", "IngressAppLastAccessTimeRequest",
       "IngressAppLastAccessTimeResponse", kUnary},
  });
  // The stub fixture below serves this same service through its generated default implementation.
  ExpectMethods("corvane.apis.sys.VersionInfoService", {
      {"Get", "Empty", "VersionInfo", kUnary},
  });
}

// A lighter check than ExpectMethods: it compares the number of methods and the names and kinds of
// the streaming ones. A renamed unary method, or a changed request type, passes here as long as
// the count stays the same.
TEST(SysBaseosServices, SchemaOnlyServicesKeepMethodCountsAndStreamKinds) {
  struct Row {
    const char* service;
    int methods;
    const char* streaming;  // "Method:kind" for each streaming method, in order
  };
  const std::vector<Row> rows = {
      {"corvane.apis.sys.UserSessionService", 1, "SubscribeEvent:server"},
      {"corvane.apis.sys.DevOptService", 2, ""},
      {"corvane.apis.sys.EventService", 2, "Subscribe:server"},
      {"corvane.apis.sys.ButtonLedSessionService", 1, "Connect:bidi"},
      {"corvane.apis.sys.HalService", 11, "GetRawButtonEvent:server SetPLedEffect:server"},
      {"corvane.apis.sys.FanService", 2, ""},
      {"corvane.apis.sys.NetworkManager", 10, ""},
      {"corvane.apis.sys.QPortalSys", 20, "RegisterBoxService:server"},
      {"corvane.boxservice.daemon.DriverService", 6, ""},
      {"corvane.boxservice.daemon.FaultFixService", 2, ""},
      {"corvane.boxservice.daemon.OSUpgraderService", 4, ""},
      {"corvane.boxservice.daemon.PowerService", 1, ""},
  };
  // Holds no entry for kUnary, and at() throws on a missing key. The loop below therefore filters
  // out unary methods before it looks a kind up.
  const std::map<Kind, std::string> kind_names = {
      {kClientStream, "client"}, {kServerStream, "server"}, {kBidi, "bidi"}};
  for (const Row& want : rows) {
    SCOPED_TRACE(want.service);
    const ServiceDescriptor* s = Pool().FindServiceByName(want.service);
    ASSERT_NE(s, nullptr);
    // Only records a mismatch, because the loop runs over the actual method count and never
    // indexes by the expected one. The streaming list is still compared, which helps to tell which
    // method was added or lost.
    EXPECT_EQ(s->method_count(), want.methods);
    std::vector<std::string> streaming;
    for (int i = 0; i < s->method_count(); ++i) {
      Kind k = KindOf(s->method(i));
      // Builds one word per streaming method in declaration order. Of the eleven HalService
      // methods two are left, giving GetRawButtonEvent:server and then SetPLedEffect:server, which
      // must equal the split form of the row's text.
      if (k != kUnary) streaming.push_back(s->method(i)->name() + ":" + kind_names.at(k));
    }
    EXPECT_EQ(streaming, Words(want.streaming));
  }
}

// The generated stubs are what goes on the wire: drive a sample of them over
// an in-process channel and record the path and call kind each one uses. The
// server only holds the generated default VersionInfoService, so every call
// answers UNIMPLEMENTED without reaching any code of ours.
class RecordingInterceptor : public grpc::experimental::Interceptor {
 public:
  // Passes each batch on unchanged. An interceptor that neither proceeds nor hijacks leaves the
  // call waiting, so this line is needed even though the recording itself happens in the factory.
  void Intercept(grpc::experimental::InterceptorBatchMethods* methods) override {
    methods->Proceed();
  }
};

// One record per started call, taken from the client side before any answer arrives.
struct SeenCall {
  // A copy of the text, so the record does not depend on the call's info object, which is gone by
  // the time the test reads it.
  std::string method;
  grpc::experimental::ClientRpcInfo::Type type;
};

class RecordingFactory : public grpc::experimental::ClientInterceptorFactoryInterface {
 public:
  // The vector belongs to the caller and must exist for as long as calls are started on the
  // channel that holds this factory.
  explicit RecordingFactory(std::vector<SeenCall>* seen) : seen_(seen) {}
  // gRPC asks for an interceptor once for each new call, which makes this the place to record
  // exactly one entry per call, whatever number of batches the call goes through. The returned
  // object passes into gRPC's ownership, hence the plain new.
  grpc::experimental::Interceptor* CreateClientInterceptor(
      grpc::experimental::ClientRpcInfo* info) override {
    // Appends without a lock. The test starts its calls one after another from its own thread, and
    // parallel calls would need one.
    seen_->push_back({info->method(), info->type()});
    return new RecordingInterceptor;
  }

 private:
  std::vector<SeenCall>* seen_;
};

class SysBaseosStubPaths : public ::testing::Test {
 protected:
  // Builds a fresh server and channel for each test. No listening port is added, so the server can
  // be reached through the in-process channel alone and tests cannot collide over a port.
  void SetUp() override {
    grpc::ServerBuilder builder;
    // The builder and the server keep a plain pointer to the service, which therefore has to
    // outlive the server. The member order below sees to that.
    builder.RegisterService(&unimplemented_);
    server_ = builder.BuildAndStart();
    // A fatal failure in SetUp makes gtest skip the test body, so the body can use the channel
    // without checking it.
    ASSERT_NE(server_, nullptr);
    // The channel takes the factories over as unique pointers, while the recorded calls stay in
    // the fixture, where the test can read them.
    std::vector<std::unique_ptr<grpc::experimental::ClientInterceptorFactoryInterface>> f;
    f.push_back(std::make_unique<RecordingFactory>(&seen_));
    channel_ = server_->experimental().InProcessChannelWithInterceptors(grpc::ChannelArguments(),
                                                                        std::move(f));
  }
  void TearDown() override {
    // gtest runs TearDown after a failed SetUp too, when there may be no server to shut down.
    if (server_) server_->Shutdown();
  }

  // Declared before the server so that it is destroyed after it, as members go in reverse order.
  // Its generated methods answer UNIMPLEMENTED by default. Calls to services that are not
  // registered get the same status from the server itself.
  corvane::apis::sys::VersionInfoService::Service unimplemented_;
  std::unique_ptr<grpc::Server> server_;
  std::shared_ptr<grpc::Channel> channel_;
  // Filled by the factory through a pointer, and emptied by the test before each call.
  std::vector<SeenCall> seen_;
};

// The descriptor checks show what the schema says; this one shows what the generated client code
// sends. Each row runs one stub method against the fixture's server and then compares the recorded
// path and call kind with the row.
TEST_F(SysBaseosStubPaths, ClientStubsUseFullMethodNamesAndStreamKinds) {
  using Type = grpc::experimental::ClientRpcInfo::Type;
  namespace ld = corvane::apis::localdevice;
  namespace sys = corvane::apis::sys;
  // Serves as the request in some rows and as the reply in others. The lambdas capture it by
  // reference, so it has to be declared ahead of the table and outlive it. Its content plays no
  // part in the result.
  google::protobuf::Empty empty;
  struct Row {
    const char* path;
    Type type;
    // Gives the four-parameter unary calls and the stream calls a common shape, channel in and
    // final status out, so that a single loop can run them all.
    std::function<grpc::Status(const std::shared_ptr<grpc::Channel>&)> call;
  };
  const std::vector<Row> rows = {
      {"/corvane.apis.localdevice.RemoteControl/SendKeyboardEvent", Type::UNARY,
       [&](auto ch) {
         // A ClientContext serves one call only, so each lambda creates its own.
         grpc::ClientContext ctx;
         // The stub is a temporary that lives until the end of the full expression. A unary call
         // blocks until it has its status, so the stub is still there for as long as it is needed.
         return ld::RemoteControl::NewStub(ch)->SendKeyboardEvent(
             &ctx, ld::SendKeyboardEventRequest(), &empty);
       }},
      {"/corvane.apis.localdevice.RemoteControl/MouseMoveStream", Type::CLIENT_STREAMING,
       [&](auto ch) {
         grpc::ClientContext ctx;
         // The stub is gone after this line while the writer lives on. The lambda's own copy of
         // the channel pointer keeps the channel open until Finish returns.
         auto w = ld::RemoteControl::NewStub(ch)->MouseMoveStream(&ctx, &empty);
         // Half-closes the stream without sending a message. Its result is not examined, since the
         // status from Finish is what the test compares.
         w->WritesDone();
         return w->Finish();
       }},
      {"/corvane.apis.localdevice.RemoteControl/MouseWheelStream", Type::CLIENT_STREAMING,
       [&](auto ch) {
         // A second client stream with the same steps, because its path differs from the first one
         // only in the method name and a mix-up between the two would be easy to miss.
         grpc::ClientContext ctx;
         auto w = ld::RemoteControl::NewStub(ch)->MouseWheelStream(&ctx, &empty);
         w->WritesDone();
         return w->Finish();
       }},
      {"/corvane.apis.localdevice.RemoteControl/BleScanDevices", Type::SERVER_STREAMING,
       [&](auto ch) {
         grpc::ClientContext ctx;
         // Finish is called without reading first. The call fails before any message is sent, so
         // there is nothing to drain and the status arrives at once.
         return ld::RemoteControl::NewStub(ch)->BleScanDevices(&ctx, empty)->Finish();
       }},
      {"/corvane.apis.localdevice.RemoteControl/DebugTest", Type::SERVER_STREAMING,
       [&](auto ch) {
         grpc::ClientContext ctx;
         return ld::RemoteControl::NewStub(ch)->DebugTest(&ctx, empty)->Finish();
       }},
      {"/corvane.apis.localdevice.RemoteControl/OpenApp", Type::UNARY,
       [&](auto ch) {
         grpc::ClientContext ctx;
         // The generated class takes its name from the schema, so the spelling of OpenAppResquest
         // is part of the C++ interface as well.
         return ld::RemoteControl::NewStub(ch)->OpenApp(&ctx, ld::OpenAppResquest(), &empty);
       }},
      {"/corvane.apis.localdevice.Rim/ListenInputFocus", Type::SERVER_STREAMING,
       [&](auto ch) {
         grpc::ClientContext ctx;
         return ld::Rim::NewStub(ch)->ListenInputFocus(&ctx, empty)->Finish();
       }},
      {"/corvane.apis.localdevice.Rim/SetInputText", Type::UNARY,
       [&](auto ch) {
         grpc::ClientContext ctx;
         return ld::Rim::NewStub(ch)->SetInputText(&ctx, ld::SetInputTextRequest(), &empty);
       }},
      {"/corvane.apis.sys.PackageManager/InstallVBX", Type::UNARY,
       [&](auto ch) {
         grpc::ClientContext ctx;
         // Needed for the signature; the test looks at the status and not at the reply. It is
         // declared inside the lambda so that it exists for the whole blocking call.
         sys::InstallVBXResponse reply;
         return sys::PackageManager::NewStub(ch)->InstallVBX(&ctx, sys::InstallVBXRequest(),
                                                             &reply);
       }},
      {"/corvane.apis.sys.PackageManager/SubscribeAppChange", Type::SERVER_STREAMING,
       [&](auto ch) {
         grpc::ClientContext ctx;
         return sys::PackageManager::NewStub(ch)
             ->SubscribeAppChange(&ctx, sys::SubscribeAppChangeRequest())
             ->Finish();
       }},
      {"/corvane.apis.sys.PackageManager/StopMySelf", Type::UNARY,
       [&](auto ch) {
         grpc::ClientContext ctx;
         // The reply type carries a different verb from the method, as in the method table above.
         // With any other type this line would not compile.
         sys::RestartMySelfResponse reply;
         return sys::PackageManager::NewStub(ch)->StopMySelf(&ctx, sys::StopMySelfRequest(),
                                                             &reply);
       }},
      {"/corvane.apis.sys.AccessControlerService/GetAppLastAccessTime", Type::UNARY,
       [&](auto ch) {
         grpc::ClientContext ctx;
         sys::IngressAppLastAccessTimeResponse reply;
         return sys::AccessControlerService::NewStub(ch)->GetAppLastAccessTime(
             &ctx, sys::IngressAppLastAccessTimeRequest(), &reply);
       }},
      {"/corvane.apis.sys.BtrfsUtil/SubvolFindNew", Type::UNARY,
       [&](auto ch) {
         grpc::ClientContext ctx;
         sys::BtrfsSubvolFindNewResponse reply;
         return sys::BtrfsUtil::NewStub(ch)->SubvolFindNew(&ctx, sys::BtrfsSubvolFindNewRequest(),
                                                           &reply);
       }},
      {"/corvane.apis.sys.DirMonitor/FindNewStream", Type::SERVER_STREAMING,
       [&](auto ch) {
         // Goes to the streaming variant of a pair that shares its request type. The recorded
         // kind, SERVER_STREAMING, sets it apart from the unary FindNew.
         grpc::ClientContext ctx;
         return sys::DirMonitor::NewStub(ch)
             ->FindNewStream(&ctx, sys::DirMonitorFindNewRequest())
             ->Finish();
       }},
      {"/corvane.apis.sys.TvOS/IsHDMIConnected", Type::UNARY,
       [&](auto ch) {
         grpc::ClientContext ctx;
         sys::IsHDMIConnectedResponse reply;
         return sys::TvOS::NewStub(ch)->IsHDMIConnected(&ctx, empty, &reply);
       }},
      {"/corvane.apis.sys.VersionInfoService/Get", Type::UNARY,
       [&](auto ch) {
         // The one row whose service is registered with the server, so the generated default
         // method answers here. In the other rows the server rejects an unknown method, with the
         // same status code.
         grpc::ClientContext ctx;
         sys::VersionInfo reply;
         return sys::VersionInfoService::NewStub(ch)->Get(&ctx, empty, &reply);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    // The vector is shared by all rows. Clearing it first makes index 0 belong to the current row
    // and keeps the expected size at 1.
    seen_.clear();
    grpc::Status status = row.call(channel_);
    // Shows that the call reached the server and came back; a broken channel would give a
    // different code. It cannot vouch for the path, because a wrong path is answered with
    // UNIMPLEMENTED too. That is what the recorded entry is for.
    EXPECT_EQ(status.error_code(), grpc::StatusCode::UNIMPLEMENTED) << status.error_message();
    // Guards seen_[0] and also rejects a stub method that starts more than one call.
    ASSERT_EQ(seen_.size(), 1u);
    // The path has a leading slash, then the full service name, a slash and the method name. It
    // must match byte for byte, since this is how a gRPC server finds the method.
    EXPECT_EQ(seen_[0].method, row.path);
    EXPECT_EQ(seen_[0].type, row.type);
  }
}

// ---------------------------------------------------------------------------
// Fields: numbers, types, labels, declared order.

struct FieldRow {
  const char* message;  // full name
  // Zero-based and independent of the field number. Keeping both lets a row describe a message
  // whose fields are not declared in number order.
  int position;         // declaration position within the message
  const char* name;
  // The number that identifies the field in encoded data. A change here breaks existing peers even
  // if name and type stay the same.
  int number;
  FieldDescriptor::Type type;
  // As computed by LabelOf(): a proto3 optional field is kOptional although it technically sits in
  // a oneof.
  Label label;
  // Distinguishes fields whose type is TYPE_MESSAGE or TYPE_ENUM in both cases but which refer to
  // different declarations.
  const char* type_name;  // full name of a message or enum type, else ""
};

// Looks each field up by position and then compares its name and number, so both the order of
// declaration and the numbering are pinned. InstallRequest shows why both are needed: url is at
// position 0 with number 2, while appid has number 1 but stands at position 2. In AppInfo,
// deploy_id is at position 12 with number 14, because 13 is reserved there.
TEST(SysBaseosFields, SampleOfNumbersTypesAndDeclaredOrder) {
  using F = FieldDescriptor;
  const std::vector<FieldRow> rows = {
      // Declared out of number order.
      {"corvane.apis.sys.InstallRequest", 0, "url", 2, F::TYPE_STRING, kSingular, ""},
      {"corvane.apis.sys.InstallRequest", 1, "sha256", 3, F::TYPE_STRING, kSingular, ""},
      {"corvane.apis.sys.InstallRequest", 2, "appid", 1, F::TYPE_STRING, kOptional, ""},
      {"corvane.apis.sys.AppInfo", 2, "instance_status", 12, F::TYPE_ENUM, kSingular,
       "corvane.apis.sys.InstanceStatus"},
      {"corvane.apis.sys.AppInfo", 3, "version", 3, F::TYPE_STRING, kOptional, ""},
      {"corvane.apis.sys.AppInfo", 8, "download_progress", 8, F::TYPE_MESSAGE, kOptional,
       "corvane.apis.sys.AppDownloadProgress"},
      {"corvane.apis.sys.AppInfo", 11, "unsupported_platforms", 11, F::TYPE_STRING, kRepeated, ""},
      {"corvane.apis.sys.AppInfo", 12, "deploy_id", 14, F::TYPE_STRING, kSingular, ""},
      {"corvane.apis.sys.AccessPointInfo", 3, "frequency", 9, F::TYPE_INT32, kSingular, ""},
      {"corvane.apis.sys.AccessPointInfo", 4, "security", 4, F::TYPE_BOOL, kSingular, ""},
      {"corvane.apis.sys.NetworkDeviceStatusInfo", 3, "link_speed", 5, F::TYPE_INT64, kSingular,
       ""},
      {"corvane.apis.sys.NetworkDeviceStatusInfo", 4, "info", 4, F::TYPE_MESSAGE, kOptional,
       "corvane.apis.sys.AccessPointInfo"},
      // Gaps and odd first numbers.
      {"corvane.apis.localdevice.DebugTestReply", 0, "time", 2, F::TYPE_MESSAGE, kSingular,
       "google.protobuf.Timestamp"},
      {"corvane.apis.localdevice.SetInputTextRequest", 0, "text", 2, F::TYPE_STRING, kSingular, ""},
      {"corvane.apis.localdevice.InputContentReply", 0, "text", 1, F::TYPE_STRING, kSingular, ""},
      {"corvane.apis.sys.WifiConnectTempInfo", 2, "duration", 5, F::TYPE_INT64, kSingular, ""},
      {"corvane.apis.sys.NmcliCallRequest", 0, "args", 2, F::TYPE_STRING, kRepeated, ""},
      {"corvane.apis.sys.ResetPasswordRequest", 1, "new_password", 3, F::TYPE_STRING, kSingular,
       ""},
      {"corvane.apis.sys.Device", 2, "binding_time", 6, F::TYPE_MESSAGE, kSingular,
       "google.protobuf.Timestamp"},
      {"corvane.apis.sys.RegisterBoxServiceRequest", 4, "extra_info", 6, F::TYPE_STRING, kSingular,
       ""},
      {"corvane.apis.sys.AppStorageUsage", 4, "image", 6, F::TYPE_UINT64, kSingular, ""},
      // Types that a slip would change silently.
      {"corvane.apis.localdevice.SetRemoteScreenRectRequest", 0, "height", 1, F::TYPE_INT32,
       kSingular, ""},
      {"corvane.apis.localdevice.SendMouseWheelRequest", 1, "delta", 2, F::TYPE_FLOAT, kSingular,
       ""},
      {"corvane.apis.localdevice.SendTouchpadEventRequest", 1, "position", 2, F::TYPE_MESSAGE,
       kOptional, "corvane.apis.localdevice.MovePosition"},
      {"corvane.apis.localdevice.ListSinksRepsonse", 1, "defualtSink", 2, F::TYPE_MESSAGE,
       kSingular, "corvane.apis.localdevice.ListSinksRepsonse.Sink"},
      {"corvane.apis.localdevice.ScreenLayer", 1, "custom_playload", 2, F::TYPE_STRING, kOptional,
       ""},
      {"corvane.apis.localdevice.UseNumberNavigatorRequest", 0, "number", 1, F::TYPE_STRING,
       kSingular, ""},
      {"corvane.apis.sys.PendingTaskInfo", 4, "total_size", 5, F::TYPE_UINT64, kOptional, ""},
      {"corvane.apis.sys.PendingTaskInfo", 5, "downloaded_size", 6, F::TYPE_UINT64, kSingular, ""},
      {"corvane.apis.sys.Bookmark", 2, "title", 3, F::TYPE_STRING, kSingular, ""},
      {"corvane.apis.sys.BookmarkWitoutIcon", 1, "title", 2, F::TYPE_STRING, kSingular, ""},
      {"corvane.apis.sys.BtrfsSubvolFindNewResponse", 1, "gen", 2, F::TYPE_UINT64, kSingular, ""},
      {"corvane.apis.sys.DirMonitorFindNewRequest", 1, "token", 2, F::TYPE_BYTES, kSingular, ""},
      {"corvane.apis.sys.IngressAppLastAccessTimeResponse", 0, "UnixTime", 1, F::TYPE_INT64,
       kSingular, ""},
      {"corvane.apis.sys.LedStream", 2, "Session", 3, F::TYPE_MESSAGE, kOptional,
       "corvane.apis.sys.ButtonLedSessionInfo"},
      {"corvane.apis.sys.WifiConnectInfo", 3, "key_mgmt", 4, F::TYPE_ENUM, kOptional,
       "corvane.apis.sys.KeyMgmt"},
      {"corvane.apis.sys.WifiConfigInfo", 2, "key_mgmt", 3, F::TYPE_ENUM, kSingular,
       "corvane.apis.sys.KeyMgmt"},
      {"corvane.apis.sys.GetFanConfigResp", 1, "fanRpm", 2, F::TYPE_UINT32, kSingular, ""},
      {"corvane.apis.sys.FanRpm", 0, "rpm", 1, F::TYPE_INT64, kSingular, ""},
      {"corvane.apis.sys.PLedEffect", 1, "speed", 2, F::TYPE_INT64, kSingular, ""},
      {"corvane.boxservice.daemon.DriverStatus", 10, "pled", 11, F::TYPE_INT32, kRepeated, ""},
      {"corvane.boxservice.daemon.UploadLogId", 0, "id", 1, F::TYPE_INT64, kSingular, ""},
      {"corvane.boxservice.daemon.OSUpgraderDownloadEntry", 1, "size", 2, F::TYPE_INT64, kSingular,
       ""},
      {"corvane.boxservice.daemon.OSUpgraderInfo", 5, "download_entries", 6, F::TYPE_MESSAGE,
       kRepeated, "corvane.boxservice.daemon.OSUpgraderDownloadEntry"},
      // Published cgroup statistics.
      {"io.containerd.cgroups.v2.Metrics", 2, "memory", 4, F::TYPE_MESSAGE, kSingular,
       "io.containerd.cgroups.v2.MemoryStat"},
      {"io.containerd.cgroups.v2.Metrics", 5, "hugetlb", 7, F::TYPE_MESSAGE, kRepeated,
       "io.containerd.cgroups.v2.HugeTlbStat"},
      {"io.containerd.cgroups.v2.Metrics", 6, "memory_events", 8, F::TYPE_MESSAGE, kSingular,
       "io.containerd.cgroups.v2.MemoryEvents"},
      {"io.containerd.cgroups.v2.RdmaStat", 1, "limit", 2, F::TYPE_MESSAGE, kRepeated,
       "io.containerd.cgroups.v2.RdmaEntry"},
      {"io.containerd.cgroups.v2.RdmaEntry", 1, "hca_handles", 2, F::TYPE_UINT32, kSingular, ""},
      {"io.containerd.cgroups.v2.IOEntry", 1, "minor", 2, F::TYPE_UINT64, kSingular, ""},
      {"io.containerd.cgroups.v2.HugeTlbStat", 2, "pagesize", 3, F::TYPE_STRING, kSingular, ""},
  };
  for (const FieldRow& want : rows) {
    // Names the field in the failure output, as several rows share a message and the comparisons
    // below do not say which row they belong to.
    SCOPED_TRACE(std::string(want.message) + "." + want.name);
    const Descriptor* m = Pool().FindMessageTypeByName(want.message);
    ASSERT_NE(m, nullptr);
    // field() needs an index within range, so a message that has lost fields stops the test here.
    ASSERT_LT(want.position, m->field_count());
    const FieldDescriptor* f = m->field(want.position);
    // When a field has been inserted or moved, the name fails first and the other comparisons then
    // describe a different field than the row intends. Read this line of the output before the
    // rest.
    EXPECT_EQ(f->name(), want.name);
    EXPECT_EQ(f->number(), want.number);
    EXPECT_EQ(f->type(), want.type);
    EXPECT_EQ(LabelOf(f), want.label);
    // Stays empty for a scalar, and at most one of the two branches fills it, because a field
    // refers to a message or to an enum but not to both. TypeOf() does not fit here, since it
    // would return a name such as string for scalars.
    std::string type_name;
    if (f->message_type() != nullptr) type_name = f->message_type()->full_name();
    if (f->enum_type() != nullptr) type_name = f->enum_type()->full_name();
    EXPECT_EQ(type_name, want.type_name);
  }
}

// proto3 packs repeated numeric fields by default, writing all values in one length-delimited
// record. An explicit packed=false in the schema would change the encoding without touching
// number, type or label, so the sample of fields above would not see it.
TEST(SysBaseosFields, RepeatedNumbersArePacked) {
  for (const char* name : {"corvane.boxservice.daemon.DriverStatus.pled",
                           "corvane.boxservice.daemon.DriverPled.pled"}) {
    // The field look-up takes the full name of the message followed by the field name.
    const FieldDescriptor* f = Pool().FindFieldByName(name);
    ASSERT_NE(f, nullptr) << name;
    EXPECT_TRUE(f->is_packed()) << name;
  }
}

// Checks this message in full, unlike the sample above. All of its fields have the same type, so
// two exchanged counters would still decode without an error and merely report each other's
// values.
TEST(SysBaseosFields, CgroupMemoryStatHasItsThirtyFiveCountersInOrder) {
  const std::vector<std::string> names = Words(
      "anon file kernel_stack slab sock shmem file_mapped file_dirty file_writeback anon_thp "
      "inactive_anon active_anon inactive_file active_file unevictable slab_reclaimable "
      "slab_unreclaimable pgfault pgmajfault workingset_refault workingset_activate "
      "workingset_nodereclaim pgrefill pgscan pgsteal pgactivate pgdeactivate pglazyfree "
      "pglazyfreed thp_fault_alloc thp_collapse_alloc usage usage_limit swap_usage swap_limit");
  const Descriptor* m = Pool().FindMessageTypeByName("io.containerd.cgroups.v2.MemoryStat");
  ASSERT_NE(m, nullptr);
  // Also protects names[i] below, which is not range-checked: the list holds 35 words, as many as
  // the message must have fields. A new counter means changing the list and this number together.
  ASSERT_EQ(m->field_count(), 35);
  for (int i = 0; i < m->field_count(); ++i) {
    EXPECT_EQ(m->field(i)->name(), names[i]);
    // The numbers run without a gap from 1, so position fixes them: anon at index 0 has number 1
    // and swap_limit at index 34 has number 35.
    EXPECT_EQ(m->field(i)->number(), i + 1) << names[i];
    EXPECT_EQ(m->field(i)->type(), FieldDescriptor::TYPE_UINT64) << names[i];
  }
}

// A map field is stored as a repeated field of a generated entry message with a key and a value.
// The test goes through that entry to reach the value type, and then makes the same check on the
// generated C++ class.
TEST(SysBaseosFields, ResourceMetricsMapHoldsCgroupMetricsByDeployId) {
  const FieldDescriptor* f =
      Pool().FindFieldByName("corvane.apis.sys.QueryAppResourceResponse.metrics");
  ASSERT_NE(f, nullptr);
  // The entry accessors below make sense only for a map, so a field that has become an ordinary
  // repeated message ends the test here.
  ASSERT_TRUE(f->is_map());
  const Descriptor* entry = f->message_type();
  // protoc forms the entry's name from the field's, so metrics becomes MetricsEntry, nested in the
  // message that declares the field.
  EXPECT_EQ(entry->full_name(), "corvane.apis.sys.QueryAppResourceResponse.MetricsEntry");
  // QueryAppResourceResponse is the fifteenth message of its file, index 14, and the entry is the
  // first message nested in it. Moving a message ahead of it in the file changes the 14.
  EXPECT_EQ(PathOf(entry), (std::vector<int>{14, 0}));
  EXPECT_EQ(f->message_type()->map_key()->type(), FieldDescriptor::TYPE_STRING);
  const FieldDescriptor* value = entry->map_value();
  // A value of scalar type has no message descriptor, so the kind is settled before the next
  // comparison.
  ASSERT_EQ(value->type(), FieldDescriptor::TYPE_MESSAGE);
  // Pointer equality again, which shows that the map refers to the cgroup message itself and not
  // to a look-alike in another package.
  EXPECT_EQ(value->message_type(),
            Pool().FindMessageTypeByName("io.containerd.cgroups.v2.Metrics"));
  // The generated record holds the same type as its map value.
  using Map = std::remove_cvref_t<decltype(corvane::apis::sys::QueryAppResourceResponse().metrics())>;
  // Map is the return type of the generated accessor with reference and const removed. It comes
  // from decltype, so no message is created, and a mismatch here stops the build before the test
  // can run.
  static_assert(std::is_same_v<Map::key_type, std::string>);
  static_assert(std::is_same_v<Map::mapped_type, io::containerd::cgroups::v2::Metrics>);
}

// The default JSON name drops each underscore and capitalises the letter after it; other letters
// stay as they are. So custom_playload becomes customPlayload, while AppId keeps its leading
// capital. Binary encoding ignores field names, but JSON does not, which makes even a misspelled
// name such as only_onwer part of the contract.
TEST(SysBaseosFields, JsonNamesKeepTheSchemaSpelling) {
  const std::vector<std::pair<const char*, const char*>> rows = {
      {"corvane.apis.localdevice.ScreenLayer.custom_playload", "customPlayload"},
      {"corvane.apis.localdevice.ListSinksRepsonse.defualtSink", "defualtSink"},
      {"corvane.apis.sys.IngressAppLastAccessTimeRequest.AppId", "AppId"},
      {"corvane.apis.sys.NetworkDeviceStatusInfo.WiredDevice", "WiredDevice"},
      {"corvane.apis.sys.GetButtonEventRequest.SLedInteraction", "SLedInteraction"},
      {"corvane.apis.sys.QueryAppResourceRequest.only_onwer", "onlyOnwer"},
      {"corvane.apis.sys.QueryBoxServicePeerCredResponse.is_logined", "isLogined"},
      {"corvane.apis.sys.SshdEnableRequest.password_is_public_key", "passwordIsPublicKey"},
  };
  for (const auto& [name, json] : rows) {
    const FieldDescriptor* f = Pool().FindFieldByName(name);
    ASSERT_NE(f, nullptr) << name;
    EXPECT_EQ(f->json_name(), json) << name;
  }
}

// ---------------------------------------------------------------------------
// Presence, options and reserved numbers, swept over every file.

TEST(SysBaseosSweep, Proto3OptionalFieldsSitInTheirOwnSyntheticOneofs) {
  // The number of optional fields for each file that has some. Files without an entry are expected
  // to have none, so the first optional field in another file needs a new line here. The five
  // numbers add up to the 38 at the end: 5 + 28 + 1 + 1 + 3.
  const std::vector<std::pair<const char*, int>> per_file = {
      {"localdevice/remote-control.proto", 5}, {"sys/package_manager.proto", 28},
      {"sys/ingress.proto", 1},                {"sys/btled.proto", 1},
      {"sys/network_manager.proto", 3},
  };
  int total = 0;
  for (const FileFacts& file : Files()) {
    SCOPED_TRACE(file.path);
    const FileDescriptor* f = Pool().FindFileByName(file.path);
    ASSERT_NE(f, nullptr);
    int count = 0;
    // An ASSERT inside this lambda returns from the lambda only. The rest of that message is
    // skipped and the walk goes on with the next one, so counts may come out low after such a
    // failure.
    ForEachMessage(f, [&](const Descriptor* m) {
      // No real oneofs exist in these files: every oneof is the synthetic
      // one of a single optional field.
      EXPECT_EQ(m->real_oneof_decl_count(), 0) << m->full_name();
      for (int i = 0; i < m->field_count(); ++i) {
        const FieldDescriptor* fd = m->field(i);
        // Selects on the keyword as written in the schema. Message fields without it also track
        // presence, but they have no synthetic oneof and are not counted.
        if (!fd->has_optional_keyword()) continue;
        ++count;
        ASSERT_NE(fd->containing_oneof(), nullptr) << fd->full_name();
        // The name is the field's with an underscore in front, so the optional appid of
        // InstallRequest lies in a oneof called _appid.
        EXPECT_EQ(fd->containing_oneof()->name(), "_" + fd->name());
        EXPECT_EQ(fd->containing_oneof()->field_count(), 1);
        // With presence an unset field can be told from one set to zero or to an empty value.
        // Dropping the optional keyword would lose that difference on the wire.
        EXPECT_TRUE(fd->has_presence());
      }
    });
    auto it = std::find_if(per_file.begin(), per_file.end(),
                           [&](const auto& p) { return file.path == std::string(p.first); });
    // A file that is not in the list counts as an expectation of 0.
    EXPECT_EQ(count, it == per_file.end() ? 0 : it->second);
    total += count;
  }
  // The loop looks at per_file only for files that are in Files(). If a file were taken out of
  // Files(), its entry would go unused without a failure, and this sum would notice it.
  EXPECT_EQ(total, 38);
}

// Collects the full names of deprecated messages, fields and methods over all files and compares
// them as one exact set, so an extra mark fails as much as a missing one. Enums, services and
// whole files are not looked at.
TEST(SysBaseosSweep, OnlyTheAppidMessageAndTwoMethodsAreDeprecated) {
  std::set<std::string> deprecated;
  for (const FileFacts& file : Files()) {
    const FileDescriptor* f = Pool().FindFileByName(file.path);
    ASSERT_NE(f, nullptr) << file.path;
    // Options are read at every nesting level, and fields are included so that a mark on a single
    // field cannot hide inside a message that is itself current.
    ForEachMessage(f, [&](const Descriptor* m) {
      if (m->options().deprecated()) deprecated.insert(m->full_name());
      for (int i = 0; i < m->field_count(); ++i)
        if (m->field(i)->options().deprecated()) deprecated.insert(m->field(i)->full_name());
    });
    for (int s = 0; s < f->service_count(); ++s)
      for (int i = 0; i < f->service(s)->method_count(); ++i)
        if (f->service(s)->method(i)->options().deprecated())
          deprecated.insert(f->service(s)->method(i)->full_name());
  }
  // Appid is the request of PauseAppDownload, so type and method are marked together.
  // InstallRequest, by contrast, is not deprecated although the Install method that takes it is.
  EXPECT_EQ(deprecated, (std::set<std::string>{"corvane.apis.sys.Appid",
                                               "corvane.apis.sys.PackageManager.PauseAppDownload",
                                               "corvane.apis.sys.PackageManager.Install"}));
}

TEST(SysBaseosSweep, MethodOptionsArePresentOnlyWhereTheSchemasCarryThem) {
  // Remote control methods carry a present but empty options entry; the six
  // guarded package manager methods carry real options; nothing else does.
  std::set<std::string> with_options;
  for (const FileFacts& file : Files()) {
    const FileDescriptor* f = Pool().FindFileByName(file.path);
    ASSERT_NE(f, nullptr) << file.path;
    for (int s = 0; s < f->service_count(); ++s) {
      for (int i = 0; i < f->service(s)->method_count(); ++i) {
        const MethodDescriptor* m = f->service(s)->method(i);
        google::protobuf::MethodDescriptorProto proto;
        // options() returns a default object when the schema has no options, so it cannot tell
        // absent from empty. Copying the method into its proto form keeps that difference, and
        // has_options() can then report it.
        m->CopyTo(&proto);
        if (!proto.has_options()) continue;
        // Compares the short name, which belongs to a single service among the swept files.
        if (m->service()->name() == "RemoteControl") {
          // A size of zero means that nothing is set inside the entry, extensions included.
          EXPECT_EQ(proto.options().ByteSizeLong(), 0u) << m->full_name();
        } else {
          with_options.insert(m->full_name());
        }
      }
    }
  }
  // The sweep above skips methods without an options entry, so it would say nothing about a remote
  // control method that had lost its own. This second pass demands the entry on each of them.
  const ServiceDescriptor* rc = Pool().FindServiceByName("corvane.apis.localdevice.RemoteControl");
  ASSERT_NE(rc, nullptr);
  for (int i = 0; i < rc->method_count(); ++i) {
    google::protobuf::MethodDescriptorProto proto;
    rc->method(i)->CopyTo(&proto);
    EXPECT_TRUE(proto.has_options()) << rc->method(i)->name();
  }
  const std::string pm = "corvane.apis.sys.PackageManager.";
  // The same six methods make up the guarded table of the next test, so a change to either list
  // calls for a look at the other.
  EXPECT_EQ(with_options,
            (std::set<std::string>{pm + "InstallVBX", pm + "Uninstall", pm + "SetUserPermissions",
                                   pm + "GetUserPermissions", pm + "PauseAppDownload",
                                   pm + "Install"}));
}

// Reads the scontext extension back as a typed value and compares its content, where the test
// before it only looks at which methods have options at all.
TEST(SysBaseosSweep, PackageManagerSecurityRequirementsReadBackFromOptions) {
  namespace common = corvane::apis::common;
  struct Row {
    const char* method;
    // Compared as a vector, so the order of several permissions would count too.
    std::vector<common::Permission> permissions;
    common::UserClass user_class;
  };
  // Two patterns occur: the install and uninstall methods ask for a permission and admit any user,
  // while the two user permission methods ask for no permission but for an administrator.
  const std::vector<Row> guarded = {
      {"InstallVBX", {common::INSTALL_PACKAGE}, common::ANY_USER},
      {"Uninstall", {common::INSTALL_PACKAGE}, common::ANY_USER},
      {"SetUserPermissions", {}, common::ADMIN_USER},
      {"GetUserPermissions", {}, common::ADMIN_USER},
      {"PauseAppDownload", {common::INSTALL_PACKAGE}, common::ANY_USER},
      {"Install", {common::INSTALL_PACKAGE}, common::ANY_USER},
  };
  const ServiceDescriptor* s = Pool().FindServiceByName("corvane.apis.sys.PackageManager");
  ASSERT_NE(s, nullptr);
  int seen = 0;
  for (int i = 0; i < s->method_count(); ++i) {
    const MethodDescriptor* m = s->method(i);
    SCOPED_TRACE(m->name());
    auto it = std::find_if(guarded.begin(), guarded.end(),
                           [&](const Row& r) { return m->name() == r.method; });
    // The extension can be found like this because the generated code of the security context
    // schema is linked in. Without it the parser would keep the option as an unknown field.
    const bool has = m->options().HasExtension(common::scontext);
    // Works in both directions: a guarded method must have the option, and a method outside the
    // table must not. Once it has passed, a true value also means that the iterator points to a
    // row and may be dereferenced below.
    ASSERT_EQ(has, it != guarded.end());
    if (!has) continue;
    ++seen;
    const common::SecurityContextRequire& req = m->options().GetExtension(common::scontext);
    std::vector<common::Permission> perms;
    // The generated accessor hands repeated enum values out as plain integers, so they are cast
    // back before the comparison.
    for (int p : req.require_permissions()) perms.push_back(static_cast<common::Permission>(p));
    EXPECT_EQ(perms, it->permissions);
    EXPECT_EQ(req.require_user_class(), it->user_class);
    // Both flags have to read as false, which an unset flag does too. A schema that turns either
    // of them on fails here.
    EXPECT_FALSE(req.require_from_backend());
    EXPECT_FALSE(req.disable_behalf_of_uid());
  }
  // Catches a row whose method no longer exists in the service. Such a row is never matched in the
  // loop and would otherwise be skipped without a word.
  EXPECT_EQ(seen, 6);
}

// A reserved number keeps a removed field's number from being used again with another meaning. The
// three found here explain gaps in the sample of fields: AppStorageUsage, for example, has its
// image field at position 4 with number 6, because 5 is reserved.
TEST(SysBaseosSweep, OnlyThreeMessagesReserveNumbers) {
  std::set<std::string> reserved;
  for (const FileFacts& file : Files()) {
    const FileDescriptor* f = Pool().FindFileByName(file.path);
    ASSERT_NE(f, nullptr) << file.path;
    ForEachMessage(f, [&](const Descriptor* m) {
      // Reserved names are a separate list from reserved numbers, and none of the files has any.
      EXPECT_EQ(m->reserved_name_count(), 0) << m->full_name();
      for (int i = 0; i < m->reserved_range_count(); ++i) {
        const auto* r = m->reserved_range(i);
        // The end of a message's reserved range is exclusive. Reserving 13 alone is stored as
        // start 13 and end 14, so the loop adds the single entry AppInfo:13.
        for (int n = r->start; n < r->end; ++n)
          reserved.insert(m->full_name() + ":" + std::to_string(n));
      }
    });
  }
  EXPECT_EQ(reserved, (std::set<std::string>{"corvane.apis.sys.AppInfo:13",
                                             "corvane.apis.sys.AppStorageUsage:5",
                                             "corvane.apis.sys.ResetPasswordRequest:2"}));
}

// ---------------------------------------------------------------------------
// Nested types and enums: index paths and values.

TEST(SysBaseosNested, IndexPathsOfNestedTypes) {
  // A path lists the index at each level from the file down. {11, 0} for SinkInput means the first
  // message nested in the twelfth message of the file. Moving any top-level message therefore
  // shifts the paths of nested types in the messages between its old and new places.
  const std::vector<std::pair<const char*, std::vector<int>>> messages = {
      {"corvane.apis.localdevice.ListSinkInputsResponse.SinkInput", {11, 0}},
      {"corvane.apis.localdevice.ListSinksRepsonse.Sink", {12, 0}},
      {"corvane.apis.localdevice.ListCardsResponse.Card", {14, 0}},
      {"corvane.apis.sys.ButtonEventQueue.ButtonEvent", {10, 0}},
      {"corvane.apis.sys.NmcliCallRequest.Upload", {11, 0}},
  };
  for (const auto& [name, path] : messages) {
    const Descriptor* m = Pool().FindMessageTypeByName(name);
    ASSERT_NE(m, nullptr) << name;
    EXPECT_EQ(PathOf(m), path) << name;
  }
  // The last number of an enum's path counts enums, not messages. That is why
  // ButtonEventQueue.ButtonEventKind has {10, 0} just as the message ButtonEventQueue.ButtonEvent
  // does. A path of one number is a top-level enum, and the numbering starts again in each file,
  // so InputEvent and DriverFanMode are both {0}.
  const std::vector<std::pair<const char*, std::vector<int>>> enums = {
      {"corvane.apis.localdevice.InputEvent", {0}},
      {"corvane.apis.localdevice.Layer", {3}},
      {"corvane.apis.localdevice.BrowserActionRequest.Action", {23, 0}},
      {"corvane.apis.sys.Action", {2}},
      {"corvane.apis.sys.ChangeDeployCfgResponse.Result", {12, 0}},
      {"corvane.apis.sys.PendingTaskInfo.PendingTaskStatus", {30, 0}},
      {"corvane.apis.sys.ButtonStream.ButtonEvent", {2, 0}},
      {"corvane.apis.sys.FanConfig.SpeedType", {2, 0}},
      {"corvane.apis.sys.PLedEffect.Effect", {9, 0}},
      {"corvane.apis.sys.ButtonEventQueue.ButtonEventKind", {10, 0}},
      {"corvane.apis.sys.RawButtonEvent.RawButtonKind", {12, 0}},
      {"corvane.apis.sys.ConnectivityReply.Connectivity", {9, 0}},
      {"corvane.apis.sys.GetConnectivityReply.Connectivity", {10, 0}},
      {"corvane.apis.sys.FarProxyRequest.LocationType", {5, 0}},
      {"corvane.apis.sys.ChangeTrustEndDeviceRequest.Action", {19, 0}},
      {"corvane.boxservice.daemon.DriverFanMode", {0}},
      {"corvane.boxservice.daemon.BootOption.BootOptionType", {0, 0}},
      {"corvane.boxservice.daemon.OSUpgraderInfo.State", {2, 0}},
      {"corvane.boxservice.daemon.ShutdownRequest.Action", {0, 0}},
  };
  for (const auto& [name, path] : enums) {
    const EnumDescriptor* e = Pool().FindEnumTypeByName(name);
    ASSERT_NE(e, nullptr) << name;
    // Calls the enum overload of PathOf(), which takes the path of the enclosing message and
    // appends the enum's own index.
    EXPECT_EQ(PathOf(e), path) << name;
  }
}

// Pins the size of each enum and at least one number in it. Where the chosen value is 0, it is
// also what an unset singular field reads as: an InstanceStatus that was never sent comes out as
// Status_Error.
TEST(SysBaseosNested, EnumValueCountsAndTellingValues) {
  struct Row {
    const char* enum_name;
    int values;
    const char* value;  // a value whose number a slip would change
    int number;
  };
  // An enum may take several rows to fix more than one of its numbers. PendingTaskStatus is held
  // at both ends, Unknown at 0 and INSTALL_OK at 8, with 9 values in all.
  const std::vector<Row> rows = {
      {"corvane.apis.localdevice.InputEvent", 21, "KEY_HOMEPAGE", 13},
      {"corvane.apis.localdevice.InputEvent", 21, "KEY_F8", 20},
      {"corvane.apis.localdevice.EventState", 2, "RELEASE", 1},
      {"corvane.apis.localdevice.TouchEvent", 8, "RightPress", 5},
      {"corvane.apis.localdevice.Layer", 3, "CUSTOM", 2},
      {"corvane.apis.localdevice.BrowserActionRequest.Action", 9, "QUICK_OPEN", 8},
      {"corvane.apis.sys.ButtonStream.ButtonEvent", 6, "BUTTON_LONG_PRESS_10S", 5},
      {"corvane.apis.sys.FanType", 2, "MEM_FAN", 1},
      {"corvane.apis.sys.HIButtonKind", 3, "BUTTON_CLICK", 0},
      {"corvane.apis.sys.FanConfig.SpeedType", 3, "SMART", 2},
      {"corvane.apis.sys.PLedEffect.Effect", 7, "BLINK", 6},
      {"corvane.apis.sys.ButtonEventQueue.ButtonEventKind", 6, "BUTTON_CLICK", 2},
      {"corvane.apis.sys.RawButtonEvent.RawButtonKind", 2, "BUTTON_UP", 1},
      {"corvane.apis.sys.NetworkDeviceStatus", 6, "NetworkDeviceStatusDisabled", 5},
      {"corvane.apis.sys.KeyMgmt", 4, "KeyMgmtWPA_PSK", 2},
      {"corvane.apis.sys.WifiConnectResult", 4, "WifiConnectResultUnknownError", 3},
      {"corvane.apis.sys.ConnectivityReply.Connectivity", 5, "None", 0},
      {"corvane.apis.sys.GetConnectivityReply.Connectivity", 5, "Unknown", 4},
      {"corvane.apis.sys.AppStatus", 6, "Failed", 5},
      {"corvane.apis.sys.InstanceStatus", 5, "Status_Error", 0},
      {"corvane.apis.sys.Action", 3, "Download", 2},
      {"corvane.apis.sys.ChangeDeployCfgResponse.Result", 4, "ErrorInvalidSubdomain", 3},
      {"corvane.apis.sys.PendingTaskInfo.PendingTaskStatus", 9, "Unknown", 0},
      {"corvane.apis.sys.PendingTaskInfo.PendingTaskStatus", 9, "INSTALL_OK", 8},
      {"corvane.apis.sys.DialerRole", 3, "GUEST_USER", 0},
      {"corvane.apis.sys.Role", 2, "ADMIN", 1},
      {"corvane.apis.sys.FarProxyRequest.LocationType", 3, "Unkonwn", 0},
      {"corvane.apis.sys.ChangeTrustEndDeviceRequest.Action", 2, "Del", 1},
      {"corvane.boxservice.daemon.DriverFanMode", 4, "smart_fan", 4},
      {"corvane.boxservice.daemon.BootOption.BootOptionType", 5, "BOOT_OPTION_BACKUP_RESTORE", 4},
      {"corvane.boxservice.daemon.OSUpgraderInfo.State", 6, "ERROR", 5},
      {"corvane.boxservice.daemon.ShutdownRequest.Action", 3, "SoftReboot", 2},
  };
  for (const Row& want : rows) {
    SCOPED_TRACE(std::string(want.enum_name) + "." + want.value);
    const EnumDescriptor* e = Pool().FindEnumTypeByName(want.enum_name);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->value_count(), want.values);
    // The look-up on the enum descriptor takes the short value name, without the enum's own name
    // in front.
    const auto* v = e->FindValueByName(want.value);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->number(), want.number);
  }
  const EnumDescriptor* fan = Pool().FindEnumTypeByName("corvane.boxservice.daemon.DriverFanMode");
  ASSERT_NE(fan, nullptr);
  // DriverFanMode has 4 values and yet smart_fan is number 4, so its numbers are not contiguous.
  // No value may use 3, and the look-up by number returns null for a number that is not declared.
  EXPECT_EQ(fan->FindValueByNumber(3), nullptr);
}

}  // namespace
}  // namespace schemas
