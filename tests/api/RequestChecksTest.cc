/*
 * Guards the request path checks from two sides: that the table of path fields matches the API
 * schema, and that the checks give the right refusals. The first test walks the protobuf
 * descriptors of every service, gathers path-like text fields by name and compares them with the
 * rows of RequestPathFields. The second feeds raw texts and rules to RefusedPath, and the third
 * feeds whole messages to RefusedRequest, where nested and repeated fields come into play. In
 * both, an empty optional means the input is accepted.
 */
#include "api/RequestChecks.h"

#include <set>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <google/protobuf/descriptor.h>

#include "proto/ApiSchema.h"
#include "proto/recycle.pb.h"
#include "proto/rmdir.pb.h"
#include "proto/setattr.pb.h"
#include "proto/task.pb.h"

namespace request_checks_test {
namespace {

namespace pb = google::protobuf;

// A text field's name that says it holds a path (or a prefix of one).
bool NamesAPath(const std::string& name) {
  // The length test must come first: for a name shorter than the tail the subtraction would wrap
  // around and compare would throw std::out_of_range.
  auto ends = [&](const std::string& tail) {
    return name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
  };
  // "path" and "prefix" count only as the whole name, the other two only as endings: "dir_path"
  // matches, a bare "dir" does not.
  return name == "path" || name == "prefix" || ends("_path") || ends("_dir");
}

// The path-like text fields of `type`, nested ones by their dotted names.
void CollectPathFields(const pb::Descriptor* type, const std::string& prefix, std::set<std::string>& out) {
  for (int i = 0; i < type->field_count(); i++) {
    const pb::FieldDescriptor* field = type->field(i);
    // Repeated text fields are collected as well, but only single messages are entered. The
    // descent ends where no message field is left, so a type holding itself would recurse without
    // end.
    if (field->type() == pb::FieldDescriptor::TYPE_STRING && NamesAPath(field->name()))
      out.insert(prefix + field->name());
    else if (field->cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE && !field->is_repeated())
      CollectPathFields(field->message_type(), prefix + field->name() + ".", out);
  }
}

// Every request that carries a path has its fields in the table, and every
// row names a text field of a request some method takes: a new method that
// takes a path cannot skip the check unnoticed, nor can a renamed field.
TEST(RequestChecksTest, TheTableNamesEveryPathOfEveryRequest) {
  std::set<std::string> in_schema;
  std::set<std::string> requests;
  for (const pb::FileDescriptor* file : ApiSchemaFiles()) {
    for (int s = 0; s < file->service_count(); s++) {
      for (int m = 0; m < file->service(s)->method_count(); m++) {
        const pb::Descriptor* input = file->service(s)->method(m)->input_type();
        requests.insert(input->full_name());
        std::set<std::string> fields;
        CollectPathFields(input, "", fields);
        // Type and field are joined into one key, such as "PaskAgent.CreateTaskRequest
        // delete_projectquota.path". Methods sharing a request type produce equal keys, which the
        // set folds into one.
        for (const std::string& field : fields) in_schema.insert(input->full_name() + " " + field);
      }
    }
  }
  std::set<std::string> in_table;
  for (const PathField& row : RequestPathFields()) {
    EXPECT_TRUE(requests.count(row.request)) << row.request;
    // A row listed twice makes insert return false. The set comparison below could not notice it,
    // since the duplicate is already gone by then.
    EXPECT_TRUE(in_table.insert(std::string(row.request) + " " + row.field).second) << row.field;
  }
  EXPECT_EQ(in_table, in_schema);
}

TEST(RequestChecksTest, APathFitsTheFileSystemsLimits) {
  using enum PathRule;
  const std::string name(kMaxNameBytes, 'n');
  // The longest path of the longest names: 16 of them, with their slashes.
  std::string longest;
  // Each round adds a slash and 255 bytes, so 16 rounds give 16 * 256 = 4096.
  for (int i = 0; i < 16; i++) longest += "/" + name;
  ASSERT_EQ(longest.size(), kMaxPathBytes);
  struct Case {
    const char* what;
    std::string path;
    PathRule rule;
    std::optional<std::string> refused;
  };
  // One more byte on the longest path breaks both limits, as its last name grows to 256 bytes; the
  // expected text shows that the whole length is tested before the names.
  const Case cases[] = {
      {"empty where a path may be empty", "", kBounded, std::nullopt},
      {"empty where a path is required", "", kRequired, "No path specified"},
      {"the root", "/", kRequired, std::nullopt},
      {"the longest name", "/data/" + name, kRequired, std::nullopt},
      {"the longest path", longest, kBounded, std::nullopt},
      {"one byte too long", longest + "x", kBounded, "Path is too long. field=f, length=4097, limit=4096"},
      // Slashes count: the text travels as it came.
      {"slashes only", std::string(kMaxPathBytes + 1, '/'), kBounded,
       "Path is too long. field=f, length=4097, limit=4096"},
      {"a name one byte too long", "/data/" + name + "n/x", kRequired,
       "Path component is too long. field=f, length=256, limit=255"},
      {"a relative name too long", name + "n", kBounded, "Path component is too long. field=f, length=256, limit=255"},
      {"a last name too long", "/a//" + name + "n/", kBounded,
       "Path component is too long. field=f, length=256, limit=255"},
      {"a path bounded by its own work", std::string(1 << 20, 'x'), kOwnBounds, std::nullopt},
      {"an empty path bounded by its own work", "", kOwnBounds, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(RefusedPath("f", c.path, c.rule), c.refused) << c.what;
}

TEST(RequestChecksTest, RequestsAreCheckedFieldByField) {
  const std::string too_long(kMaxPathBytes + 1, 'a');
  PaskAgent::SetAttrRequest set_attr;
  PaskAgent::RmDirRequest rm_dir;
  rm_dir.add_path("/data/a");
  // The first path is fine and the second is not, so the check has to look past the first element
  // of a repeated field.
  rm_dir.add_path("/data/" + std::string(300, 'b'));
  PaskAgent::CreateTaskRequest nested;
  nested.set_path("/data");
  nested.mutable_delete_projectquota()->set_path(too_long);
  PaskAgent::CreateTaskRequest own_bounds;
  own_bounds.set_path("/data");
  own_bounds.mutable_add_projectquota()->set_path(too_long);
  PaskAgent::SetAttrRequest nul_first;
  // The explicit length of 1 keeps the NUL, which would otherwise end the literal. The text is
  // also 4098 bytes long, so the expected answer shows the NUL test coming before the length test.
  nul_first.set_path(std::string("\0", 1) + too_long);
  PaskAgent::ListFilesInRecycleRequest by_time;  // an empty dir_path lists by time
  PaskAgent::DeleteFileRequest fine;
  fine.set_path("/bin/a/f");
  const std::pair<const pb::Message*, std::optional<std::string>> cases[] = {
      {&set_attr, "No path specified"},
      {&rm_dir, "Path component is too long. field=path, length=300, limit=255"},
      {&nested, "Path is too long. field=delete_projectquota.path, length=4097, limit=4096"},
      {&own_bounds, std::nullopt},
      {&nul_first, "Text holds a NUL byte. field=path"},
      {&by_time, std::nullopt},
      {&fine, std::nullopt},
  };
  for (const auto& [request, refused] : cases)
    EXPECT_EQ(RefusedRequest(*request), refused) << request->ShortDebugString().substr(0, 80);
}

}  // namespace
}  // namespace request_checks_test
