// The management API schema as callers see it: services, methods, message
// names, field numbers and types, enum values. These are the wire contract,
// so each case below is one a caller relies on.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <google/protobuf/descriptor.h>

#include "proto/ApiSchema.h"

namespace {

namespace pb = google::protobuf;

// Hands out the pool of descriptors compiled into the binary, after making sure the schema files
// are linked. A function that returns a value cannot use ASSERT, so an empty file list is recorded
// as a failure and the lookups in the calling test still run.
const pb::DescriptorPool& Pool() {
  // Being static, this runs once, on the first call. Lookups should go through Pool() rather than
  // generated_pool() directly, because this reference is what ties the schema files to the test
  // binary.
  static const bool linked = !ApiSchemaFiles().empty();  // pulls every file in
  EXPECT_TRUE(linked);
  return *pb::DescriptorPool::generated_pool();
}

// One expected service. Both the service name and the method names are written without the
// package, which the tests put in front as "PaskAgent.".
struct ServiceCase {
  std::string service;
  std::vector<std::string> methods;  // in declaration order
};

// The services in the order the server registers them.
const std::vector<ServiceCase> kServices = {
    {"Acl", {"AddAcl", "ListAcl", "DeleteAcl"}},
    {"AddECGroup", {"AddECGroup"}},
    {"AddGroup", {"AddGroup"}},
    {"BucketLink",
     {"ListBucketLinks", "AddBucketLink", "DelBucketLink", "ImportBucketLink", "ExportBucketLink",
      "StatBucketLink", "BucketLinkSubscribeOps", "ShowBucketLinkHistory", "HotLayerCleanupOps",
      "ListPartBucketLinks"}},
    {"BlockIO", {"ListBlockLinks", "AddBlockLink", "DelBlockLink"}},
    {"Bucket", {"ListBuckets", "ListBucketState", "AddOrTestBucket", "UpdateBucket", "DeleteBucket"}},
    {"ClientStats", {"MdsStats", "OssStats"}},
    {"DumpInode", {"DumpInode"}},
    {"GetQosSla", {"GetQosSla"}},
    {"GetEntry", {"GetEntry"}},
    {"ListDir", {"ListDir"}},
    {"ListOsds", {"ListOsds"}},
    {"MdsOverview", {"MdsOverview"}},
    {"MkDir", {"MkDir"}},
    {"Mkfs", {"Mkfs"}},
    {"NodeList", {"NodeList"}},
    {"OssOverview", {"OssOverview"}},
    {"ProjectQuota", {"AddOrUpdateProjectQuota", "ListProjectQuota", "DeleteProjectQuota"}},
    {"Qos", {"AddQos", "DeleteQos", "ListQos"}},
    {"Recycle",
     {"ListRecycle", "AddRecycle", "DeleteRecycle", "UpdateRecycle", "ListFilesInRecycle",
      "RecycleFile", "DeleteFile", "ShowHistoryOfRecycle", "StopMission"}},
    {"RmDir", {"RmDir"}},
    {"SetAttr", {"SetAttr"}},
    {"SetEntry", {"SetEntry"}},
    {"SetLogLevel", {"SetLogLevel"}},
    {"GetQuotaSla", {"QuotaSla"}},
    {"Tiering",
     {"AddTiering", "DeleteTiering", "UpdateTiering", "FlushTiering", "ListTiering", "StatTiering",
      "RecoverTiering", "RecoverTieringStat", "ScanTiering", "InfoTiering", "AbortTiering",
      "PauseTiering"}},
    {"Rename", {"Rename"}},
    {"LogAudit", {"AddLogAudit", "ListLogAudit", "DeleteLogAudit"}},
    {"Task", {"CreateTask", "ListTask", "AbortTask", "DeleteTask"}},
    {"CidrPriority", {"GetCidrPriority", "SetCidrPriority"}},
};

// Methods whose messages are not named <Method>Request / <Method>Response.
const std::map<std::string, std::pair<std::string, std::string>> kOddMessageNames = {
    {"CidrPriority/GetCidrPriority", {"GetCidrPriRequest", "GetCidrPriResponse"}},
    {"CidrPriority/SetCidrPriority", {"SetCidrPriRequest", "SetCidrPriResponse"}},
    {"ClientStats/MdsStats", {"ClientStatsRequest", "ClientStatsResponse"}},
    {"ClientStats/OssStats", {"ClientStatsRequest", "ClientStatsResponse"}},
    {"GetQuotaSla/QuotaSla", {"GetQuotaSlaRequest", "GetQuotaSlaResponse"}},
};

// Compares in both directions: each listed service must exist with exactly its methods, and no
// service may be served that the table lacks. For Acl the lookup is "PaskAgent.Acl", and its
// method AddAcl must take "PaskAgent.AddAclRequest" and return "PaskAgent.AddAclResponse". A
// service that is not found ends the whole test, so later rows are not checked in that run.
TEST(ApiSchemaTest, ServesExactlyTheListedServicesWithTheirMethodsAndMessages) {
  std::set<std::string> expected;
  for (const ServiceCase& c : kServices) {
    SCOPED_TRACE(c.service);
    expected.insert("PaskAgent." + c.service);
    const pb::ServiceDescriptor* service = Pool().FindServiceByName("PaskAgent." + c.service);
    ASSERT_NE(service, nullptr);
    std::vector<std::string> methods;
    for (int i = 0; i < service->method_count(); ++i) methods.push_back(service->method(i)->name());
    // Comparing whole vectors catches a missing method, an extra one and a changed declaration
    // order alike.
    EXPECT_EQ(methods, c.methods);

    for (int i = 0; i < service->method_count(); ++i) {
      const pb::MethodDescriptor* method = service->method(i);
      SCOPED_TRACE(method->name());
      // Both directions must be unary; turning a method into a stream changes how callers have to
      // invoke it even when its messages stay the same.
      EXPECT_FALSE(method->client_streaming());
      EXPECT_FALSE(method->server_streaming());
      // Starts from the regular names and replaces the pair only when the table of exceptions has
      // the key "<service>/<method>". For example, "ClientStats/MdsStats" expects
      // ClientStatsRequest instead of MdsStatsRequest. The service is part of the key, so an
      // exception cannot spill over to a method of the same name elsewhere.
      std::pair<std::string, std::string> names{method->name() + "Request", method->name() + "Response"};
      if (auto odd = kOddMessageNames.find(c.service + "/" + method->name()); odd != kOddMessageNames.end()) {
        names = odd->second;
      }
      EXPECT_EQ(method->input_type()->full_name(), "PaskAgent." + names.first);
      EXPECT_EQ(method->output_type()->full_name(), "PaskAgent." + names.second);
    }
  }

  // The loop above can only notice services that are missing. Collecting what the files really
  // declare also exposes an added service that has no row in kServices. Both sides are sets of
  // full names, so the order of files and rows plays no part here.
  std::set<std::string> served;
  for (const pb::FileDescriptor* file : ApiSchemaFiles()) {
    for (int i = 0; i < file->service_count(); ++i) served.insert(file->service(i)->full_name());
  }
  EXPECT_EQ(served, expected);
}

// Each file declares the service it is named after (or none, for the two
// shared files) and sits in package PaskAgent; a service file imports the
// result record.
TEST(ApiSchemaTest, FilesAreNamedAfterTheirServiceAndShareTheResultRecord) {
  // Filled in the order ApiSchemaFiles() returns the files, because the sort check at the end is
  // about that order.
  std::vector<std::string> names;
  for (const pb::FileDescriptor* file : ApiSchemaFiles()) {
    SCOPED_TRACE(file->name());
    names.push_back(file->name());
    EXPECT_EQ(file->package(), "PaskAgent");
    EXPECT_EQ(file->syntax(), pb::FileDescriptor::SYNTAX_PROTO3);
    // These two files carry only shared messages, so the naming and import rules below do not
    // apply to them. A further file without a service would have to be added here, or it fails the
    // service count that follows.
    if (file->name() == "response.proto" || file->name() == "nodeoverview.proto") {
      EXPECT_EQ(file->service_count(), 0);
      continue;
    }
    // Has to be fatal: service(0) on the next line is valid only when the file declares a service.
    ASSERT_EQ(file->service_count(), 1);
    std::string lowered = file->service(0)->name();
    // File names are the service name in lower case with no separators, so AddECGroup must live in
    // "addecgroup.proto".
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), ::tolower);
    EXPECT_EQ(lowered + ".proto", file->name());
    bool imports_result = false;
    // Only direct imports are listed by dependency(), so reaching response.proto through another
    // imported file is not enough.
    for (int i = 0; i < file->dependency_count(); ++i) {
      imports_result |= file->dependency(i)->name() == "response.proto";
    }
    EXPECT_TRUE(imports_result);
  }
  // The list must come back in ascending byte order of the file names. Equal neighbours would
  // still count as sorted.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // The loop accepts the shared files when it meets them but would not notice if one were gone, so
  // their presence is checked separately.
  for (const char* shared : {"response.proto", "nodeoverview.proto"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), shared), names.end()) << shared;
  }
}

// One expected field. The type is that of a single element, which is why repetition has its own
// flag: RmDirRequest.path is TYPE_STRING with repeated set. Nested types are written with their
// outer message, as in "AddAclRequest.ModeType".
struct FieldCase {
  std::string message;  // without the package
  std::string field;
  int number;
  pb::FieldDescriptor::Type type;
  bool repeated;
  std::string type_name;  // message or enum type without the package, else ""
};

using F = pb::FieldDescriptor;

// Fields whose number, type or name departs from the obvious, and a few that
// every caller reads.
const std::vector<FieldCase> kFields = {
    {"ResMes", "error_code", 1, F::TYPE_UINT32, false, ""},
    {"ResMes", "result", 2, F::TYPE_STRING, false, ""},
    {"AddAclResponse", "result", 1, F::TYPE_MESSAGE, false, "ResMes"},
    {"GetCidrPriResponse", "value", 1, F::TYPE_STRING, false, ""},
    {"GetCidrPriResponse", "result", 2, F::TYPE_MESSAGE, false, "ResMes"},
    {"PauseTieringResponse", "status", 1, F::TYPE_BOOL, false, ""},
    {"PauseTieringResponse", "result", 2, F::TYPE_MESSAGE, false, "ResMes"},
    {"InfoTieringResponse", "result", 1, F::TYPE_UINT32, false, ""},
    {"InfoTieringResponse", "records", 2, F::TYPE_MESSAGE, true, "TieringRecord"},
    {"AddAclRequest", "mode", 4, F::TYPE_ENUM, false, "AddAclRequest.ModeType"},
    {"ListAclResponse", "acl_info_list", 2, F::TYPE_MESSAGE, true, "AclInfo"},
    {"AclInfo", "response", 2, F::TYPE_STRING, false, ""},
    {"DeleteAclRequest", "id", 3, F::TYPE_STRING, false, ""},
    {"SetLogLevelRequest", "log_level", 1, F::TYPE_ENUM, false, "SetLogLevelRequest.LogLevel"},
    {"MdsOverviewRet", "inode_space_total", 8, F::TYPE_UINT64, false, ""},
    {"MdsOverviewRet", "inode_space_free", 9, F::TYPE_UINT64, false, ""},
    {"MdsOverviewRet", "node_info", 5, F::TYPE_MESSAGE, true, "ServerNode"},
    {"OssOverviewRet", "disk_per_average_write", 10, F::TYPE_MESSAGE, true, "TimeValue"},
    {"NodeListResponse", "node_lists", 2, F::TYPE_MESSAGE, true, "NodeInfo"},
    {"UpdateTieringRequest", "state_type", 2, F::TYPE_UINT32, false, ""},
    {"UpdateTieringRequest", "put_thread_num", 6, F::TYPE_UINT64, false, ""},
    {"AddTieringRequest", "put_thread_num", 5, F::TYPE_UINT32, false, ""},
    {"MkDirRequest", "uid", 5, F::TYPE_UINT64, false, ""},
    {"SetAttrRequest", "uid", 4, F::TYPE_UINT32, false, ""},
    {"SetAttrRequest", "atime_nano", 9, F::TYPE_INT64, false, ""},
    {"SetEntryRequest", "ec_blocksize", 9, F::TYPE_STRING, false, ""},
    {"RmDirRequest", "path", 3, F::TYPE_STRING, true, ""},
    {"ListOsdsRequest", "osd_type", 1, F::TYPE_ENUM, false, "OsdInfo.OsdType"},
    {"AddLogAuditRequest", "event", 1, F::TYPE_ENUM, true, "EventType"},
    {"GetQosSlaResponse", "Qos_sla", 2, F::TYPE_MESSAGE, true, "QosSla"},
    {"TaskInfo", "progress", 12, F::TYPE_MESSAGE, false, "TaskProgress"},
    {"TaskInfo", "delete_projectquota", 14, F::TYPE_MESSAGE, false, "DeleteProjectQuota"},
    {"ClientStatsRequest", "hide_internal_ips", 2, F::TYPE_BOOL, false, ""},
    {"ClientStatsRet", "opcounters", 3, F::TYPE_UINT64, true, ""},
    {"AddOrTestBucketRequest", "add_without_test", 3, F::TYPE_BOOL, false, ""},
    {"BucketLinkInfo", "hot_layer_cleanup_info", 10, F::TYPE_MESSAGE, false, "HotLayerCleanupInfo"},
    {"StatBucketLinkResponse", "export_progress", 7, F::TYPE_MESSAGE, false, "ExportProgress"},
    {"ProjectQuotaInfo", "recursive", 11, F::TYPE_BOOL, false, ""},
    {"ShowHistoryOfRecycleRequest", "id", 2, F::TYPE_UINT32, false, ""},
};

// Looks up each field by name and compares what decides its encoding. A changed number or type
// breaks peers built against the earlier schema even though code using the field name may still
// compile. Similar fields can differ on purpose in the table: put_thread_num is number 5 and 32
// bits wide in AddTieringRequest, but number 6 and 64 bits wide in UpdateTieringRequest.
TEST(ApiSchemaTest, FieldsHaveTheirWireNumbersAndTypes) {
  for (const FieldCase& c : kFields) {
    SCOPED_TRACE(c.message + "." + c.field);
    const pb::Descriptor* message = Pool().FindMessageTypeByName("PaskAgent." + c.message);
    ASSERT_NE(message, nullptr);
    const pb::FieldDescriptor* field = message->FindFieldByName(c.field);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->number(), c.number);
    EXPECT_EQ(field->type(), c.type) << field->type_name();
    EXPECT_EQ(field->is_repeated(), c.repeated);
    // Stays empty for scalar fields. At most one of the two lookups below is non-null, since a
    // field refers to a message or to an enum but not both, so neither overwrites the other.
    std::string type_name;
    if (field->message_type() != nullptr) type_name = field->message_type()->full_name();
    if (field->enum_type() != nullptr) type_name = field->enum_type()->full_name();
    // An empty expectation is compared as it is, without the package prefix, so a scalar row also
    // proves that the field refers to no message or enum.
    EXPECT_EQ(type_name, c.type_name.empty() ? "" : "PaskAgent." + c.type_name);
  }
}

// Field numbers that are left unused stay free, so an old peer's field there
// is never read as something else.
TEST(ApiSchemaTest, UnusedFieldNumbersStayFree) {
  // Numbers per message that must have no field. Giving one of them to a new field makes this test
  // fail, so the new field should take another number.
  const struct {
    std::string message;
    std::vector<int> unused;
  } cases[] = {
      {"SetEntryRequest", {8}},
      {"TaskInfo", {10, 11}},
      {"ClientStatsRequest", {1}},
  };
  for (const auto& c : cases) {
    const pb::Descriptor* message = Pool().FindMessageTypeByName("PaskAgent." + c.message);
    ASSERT_NE(message, nullptr) << c.message;
    for (int number : c.unused) {
      // The lookup returns null when no field is declared under the number, whether or not the
      // schema marks that number as reserved.
      EXPECT_EQ(message->FindFieldByNumber(number), nullptr) << c.message << " field " << number;
    }
  }
}

// Presence matters for the four times of SetAttrRequest (a time is set only
// when both of its fields arrive) and for nothing else of that message.
TEST(ApiSchemaTest, OnlyTheSetAttrTimesTrackPresence) {
  // In proto3 a plain scalar that was not sent reads the same as one sent as zero. Tracking
  // presence is what lets a receiver tell "leave this time alone" from "set it to 0".
  const pb::Descriptor* message = Pool().FindMessageTypeByName("PaskAgent.SetAttrRequest");
  ASSERT_NE(message, nullptr);
  for (int i = 0; i < message->field_count(); ++i) {
    const pb::FieldDescriptor* field = message->field(i);
    // Time fields are recognised by name alone: atime_nano contains "time" and must track
    // presence, uid does not and must not. A new field of this message with "time" anywhere in its
    // name falls under the same rule.
    const bool is_time = field->name().find("time") != std::string::npos;
    EXPECT_EQ(field->has_presence(), is_time) << field->name();
  }
}

// A protobuf map travels as a repeated nested message with the key as field 1 and the value as
// field 2. The test therefore checks the generated entry type as well as the map field, since both
// are part of the wire format.
TEST(ApiSchemaTest, TaskMapIsKeyedByTaskId) {
  const pb::Descriptor* message = Pool().FindMessageTypeByName("PaskAgent.ListTaskResponse");
  ASSERT_NE(message, nullptr);
  const pb::FieldDescriptor* map = message->FindFieldByName("task_map");
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->number(), 2);
  // Fatal because the steps below rely on the entry message, which a scalar field would not have.
  ASSERT_TRUE(map->is_map());
  const pb::Descriptor* entry = map->message_type();
  // protoc derives this name from the field name, so task_map gives TaskMapEntry.
  EXPECT_EQ(entry->name(), "TaskMapEntry");
  // A map entry always has fields 1 and 2, so these two lookups need no null check.
  EXPECT_EQ(entry->FindFieldByNumber(1)->type(), F::TYPE_UINT64);
  EXPECT_EQ(entry->FindFieldByNumber(2)->message_type()->full_name(), "PaskAgent.TaskInfo");
}

// One expected enum. A nested enum is named with its outer message, a top-level one such as
// EventType by its bare name.
struct EnumCase {
  std::string enum_type;  // without the package
  std::vector<std::pair<std::string, int>> values;  // all of them
};

// The same value name can carry different numbers in different enums, so rows must not be copied
// from one another. OSS, for instance, is 0 in OsdInfo.OsdType, 1 in NodeInfo.NodeType and 2 in
// AddGroupRequest.OsdType. Odd spellings are kept as well, because values are looked up by exact
// name.
const std::vector<EnumCase> kEnums = {
    {"SetLogLevelRequest.LogLevel",
     {{"FATAL", 0}, {"ERR", 1}, {"WARN", 2}, {"INFO", 3}, {"DBG", 4}, {"TRACE", 5}}},
    {"AddAclRequest.ModeType", {{"RW", 0}, {"RO", 1}}},
    {"NodeInfo.NodeType", {{"MDS", 0}, {"OSS", 1}, {"CLIENT", 2}, {"MGR", 3}, {"AGENT", 4}}},
    {"AddGroupRequest.OsdType", {{"INVALID_TYPE", 0}, {"MDS", 1}, {"OSS", 2}}},
    {"OsdInfo.OsdType", {{"OSS", 0}, {"MDS", 1}}},
    {"BlockLinkInfo.BlockType", {{"BLOCK_IMPORT", 0}, {"BLOCK_EXPORT", 1}}},
    {"SetEntryRequest.Schema", {{"MIRROR", 0}, {"RAID0", 1}, {"STANDBY", 2}, {"EC", 3}}},
    {"DumpInodeRequest.NodeType", {{"MGR", 0}, {"MDS", 1}, {"OSS", 2}}},
    {"ExportConfig.Scope",
     {{"EXPORT_DIRTY", 0}, {"EXPORT_NONE", 1}, {"EXPORT_ALL", 2}, {"EXPORT_NAME_MATCH", 3},
      {"EXPORT_PREFIX_MATCH", 4}, {"EXPORT_DIRTY_NAME_MATCH", 5}, {"EXPORT_DIRTY_PREFIX_MATCH", 6}}},
    {"SubscribeConfig.S3Type",
     {{"UNSET", 0}, {"ALI", 1}, {"BAIDU", 2}, {"CEPH", 3}, {"VURURARUDI", 4}, {"TQSX", 5}}},
    {"TieringRecord.Status",
     {{"NEW", 0}, {"kRunning", 1}, {"kWait", 2}, {"kAbort", 3}, {"kFinished", 4}, {"kFailed", 5}}},
    {"ClientStatsRequest.StatsType", {{"EXT", 0}, {"INTEXT", 1}, {"INT", 2}}},
    {"EventType",
     {{"ALL", 0}, {"FLUSH", 1}, {"TRUNCATE", 2}, {"SETATTR", 3}, {"CLOSE_WRITE", 4}, {"CREATE", 5},
      {"MKDIR", 6}, {"MKNOD", 7}, {"SYMLINK", 8}, {"RMDIR", 9}, {"UNLINK", 10}, {"HARDLINK", 11},
      {"RENAME", 12}, {"MODINODE", 13}, {"MODS3", 14}}},
    {"TaskOp", {{"OP_UNKNOW", 0}, {"kPreLoad", 1}, {"kAddQuota", 2}, {"kDeleteQuota", 3}}},
    {"TaskType", {{"TYPE_UNKNOW", 0}, {"kBucketlink", 1}, {"kTiering", 2}, {"kProjectQuota", 3}}},
    {"BucketConfig.LibraryType", {{"LIBS3", 0}, {"AWS", 1}}},
    {"BucketConfig.UriStyle", {{"PATH", 0}, {"VIRTUAL_HOST", 1}}},
    {"ListFilesInRecycleRequest.ListMode",
     {{"FIRST_PAGE", 0}, {"PREV_PAGE", 1}, {"NEXT_PAGE", 2}, {"LAST_PAGE", 3}}},
};

// Checks the count first and then each name. Together they mean that a value can be neither added,
// removed, renamed nor renumbered without changing the table.
TEST(ApiSchemaTest, EnumValuesHaveTheirNumbers) {
  for (const EnumCase& c : kEnums) {
    SCOPED_TRACE(c.enum_type);
    const pb::EnumDescriptor* type = Pool().FindEnumTypeByName("PaskAgent." + c.enum_type);
    ASSERT_NE(type, nullptr);
    // Without this, a value added to the schema but not to the table would go unnoticed, since the
    // loop only visits listed names.
    EXPECT_EQ(static_cast<size_t>(type->value_count()), c.values.size());
    for (const auto& [name, number] : c.values) {
      const pb::EnumValueDescriptor* value = type->FindValueByName(name);
      ASSERT_NE(value, nullptr) << name;
      EXPECT_EQ(value->number(), number) << name;
    }
  }
}

}  // namespace
