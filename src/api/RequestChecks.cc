#include "api/RequestChecks.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>
#include <google/protobuf/descriptor.h>

#include "api/HandOver.h"
#include "common/toolkit/Log.h"
#include "common/toolkit/LogThrottle.h"
#include "proto/ApiSchema.h"

namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

// A row of the table with its fields found in the schema.
struct ResolvedPath {
  // The fields from the request down to the text; all but the last are
  // singular messages.
  std::vector<const FieldDescriptor*> hops;
  std::string name;
  PathRule rule;
};

// The hops of `dotted` in `type`; empty when a part names no field, or the
// way to the text leads through anything but singular messages.
std::vector<const FieldDescriptor*> ResolveField(const Descriptor* type, const std::string& dotted) {
  std::vector<const FieldDescriptor*> hops;
  size_t start = 0;
  for (;;) {
    const size_t dot = dotted.find('.', start);
    const FieldDescriptor* field = type ? type->FindFieldByName(dotted.substr(start, dot - start)) : nullptr;
    if (!field) return {};
    hops.push_back(field);
    if (dot == std::string::npos) break;
    if (field->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE || field->is_repeated()) return {};
    type = field->message_type();
    start = dot + 1;
  }
  if (hops.back()->type() != FieldDescriptor::TYPE_STRING) return {};
  return hops;
}

// The table by request type, built on first use.
const std::map<const Descriptor*, std::vector<ResolvedPath>>& PathFieldsByType() {
  static const std::map<const Descriptor*, std::vector<ResolvedPath>> by_type = [] {
    (void)ApiSchemaFiles();  // every request type in the generated pool
    std::map<const Descriptor*, std::vector<ResolvedPath>> map;
    const auto* pool = google::protobuf::DescriptorPool::generated_pool();
    for (const PathField& row : RequestPathFields()) {
      if (row.rule == PathRule::kOwnBounds) continue;
      const Descriptor* type = pool->FindMessageTypeByName(row.request);
      std::vector<const FieldDescriptor*> hops = ResolveField(type, row.field);
      if (!hops.empty()) map[type].push_back(ResolvedPath{std::move(hops), row.field, row.rule});
    }
    return map;
  }();
  return by_type;
}

// The texts of the field that `hops` lead to. A message absent on the way
// reads as its default, whose texts are empty.
std::vector<std::string> TextsAt(const Message& request, const std::vector<const FieldDescriptor*>& hops) {
  const Message* message = &request;
  for (size_t i = 0; i + 1 < hops.size(); i++) message = &message->GetReflection()->GetMessage(*message, hops[i]);
  const FieldDescriptor* text = hops.back();
  const auto* reflection = message->GetReflection();
  if (!text->is_repeated()) return {reflection->GetString(*message, text)};
  std::vector<std::string> texts;
  for (int i = 0; i < reflection->FieldSize(*message, text); i++)
    texts.push_back(reflection->GetRepeatedString(*message, text, i));
  return texts;
}

size_t LongestComponent(const std::string& path) {
  size_t longest = 0;
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    longest = std::max(longest, end - start);
    start = end + 1;
  }
  return longest;
}

}  // namespace

const std::vector<PathField>& RequestPathFields() {
  using enum PathRule;
  // The methods that act on the entry a path names need it given; those
  // whose empty path means "every directory", or that check an empty path
  // themselves, take it as it comes. The directory-record requests (QoS,
  // project quota, recycle bin, tiering, bucket link) bound their paths to
  // 1023 bytes and 16 levels in their works, with their own texts.
  static const std::vector<PathField> fields = {
      {"PaskAgent.ListDirRequest", "path", kBounded},
      {"PaskAgent.MkDirRequest", "path", kBounded},
      {"PaskAgent.RmDirRequest", "path", kBounded},
      {"PaskAgent.RenameRequest", "from_path", kRequired},
      {"PaskAgent.RenameRequest", "to_path", kRequired},
      {"PaskAgent.SetAttrRequest", "path", kRequired},
      {"PaskAgent.SetEntryRequest", "path", kRequired},
      {"PaskAgent.GetEntryRequest", "path", kBounded},
      {"PaskAgent.DumpInodeRequest", "path", kBounded},
      {"PaskAgent.AddAclRequest", "path", kBounded},
      {"PaskAgent.DeleteAclRequest", "path", kBounded},
      {"PaskAgent.ListAclRequest", "path", kBounded},
      {"PaskAgent.AddQosRequest", "path", kOwnBounds},
      {"PaskAgent.DeleteQosRequest", "path", kBounded},
      {"PaskAgent.ListQosRequest", "path", kBounded},
      {"PaskAgent.GetQosSlaRequest", "path", kBounded},
      {"PaskAgent.GetQuotaSlaRequest", "path", kBounded},
      {"PaskAgent.AddOrUpdateProjectQuotaRequest", "path", kOwnBounds},
      {"PaskAgent.ListProjectQuotaRequest", "path", kBounded},
      {"PaskAgent.DeleteProjectQuotaRequest", "path", kBounded},
      {"PaskAgent.AddRecycleRequest", "path", kOwnBounds},
      {"PaskAgent.ListFilesInRecycleRequest", "dir_path", kBounded},
      {"PaskAgent.RecycleFileRequest", "path", kBounded},
      {"PaskAgent.DeleteFileRequest", "path", kBounded},
      {"PaskAgent.AddTieringRequest", "tiering_basic_info.path", kOwnBounds},
      {"PaskAgent.AddBucketLinkRequest", "link_root_dir", kOwnBounds},
      // Object key prefixes: the keys become paths below the link's root.
      {"PaskAgent.ImportBucketLinkRequest", "import_config.prefix", kBounded},
      {"PaskAgent.ExportBucketLinkRequest", "export_config.prefix", kBounded},
      {"PaskAgent.BucketLinkSubscribeOpsRequest", "sub_config.prefix", kBounded},
      {"PaskAgent.CreateTaskRequest", "path", kBounded},
      {"PaskAgent.CreateTaskRequest", "add_projectquota.path", kOwnBounds},
      {"PaskAgent.CreateTaskRequest", "delete_projectquota.path", kBounded},
  };
  return fields;
}

std::optional<std::string> RefusedPath(const std::string& field, const std::string& path, PathRule rule) {
  if (rule == PathRule::kOwnBounds) return std::nullopt;
  if (path.empty()) {
    if (rule == PathRule::kRequired) return "No path specified";
    return std::nullopt;
  }
  if (path.size() > kMaxPathBytes)
    return fmt::format("Path is too long. field={}, length={}, limit={}", field, path.size(), kMaxPathBytes);
  const size_t longest = LongestComponent(path);
  if (longest > kMaxNameBytes)
    return fmt::format("Path component is too long. field={}, length={}, limit={}", field, longest, kMaxNameBytes);
  return std::nullopt;
}

std::optional<std::string> RefusedRequest(const google::protobuf::Message& request) {
  if (auto refused = RefusedInput(request)) return refused;
  const auto& by_type = PathFieldsByType();
  auto found = by_type.find(request.GetDescriptor());
  if (found == by_type.end()) return std::nullopt;
  for (const ResolvedPath& path : found->second) {
    for (const std::string& text : TextsAt(request, path.hops)) {
      std::optional<std::string> refused = RefusedPath(path.name, text, path.rule);
      if (!refused) continue;
      static LogThrottle throttle("Refused a request for its path");
      if (throttle.Admit())
        LOG(GENERAL, WARN, "Refused a request for its path: {}. request={}, field={}", *refused,
            request.GetDescriptor()->name(), path.name);
      return refused;
    }
  }
  return std::nullopt;
}
