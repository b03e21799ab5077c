// The add and delete link requests: every refusal with its code and text,
// which of them send nothing, and the answers of a created and a deleted
// link.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/messages/s3/records/S3BucketCfg.h"
#include "s3link/AddBucketLinkWork.h"
#include "s3link/DelBucketLinkWork.h"
#include "s3link/LinkWorkCluster.h"

namespace add_bucket_link_work_test {
namespace {

using linktest::LinkWorkCluster;
using s3link::BucketLink;
using s3link::BucketLinkOp;

// The name follows from the id, so id 2 is "b2". The record holds the type as a plain byte, hence
// the cast.
S3BucketCfg Bucket(uint32_t id, S3LibraryType type) {
  S3BucketCfg bucket;
  bucket.bucket_id = id;
  bucket.bucket_name = "b" + std::to_string(id);
  bucket.host = "127.0.0.1:9";
  bucket.type = static_cast<uint8_t>(type);
  return bucket;
}

// "/d1/d2/.../dN" (with `letter` in place of d).
std::string Deep(int levels, char letter = 'd') {
  // Counts from 1, so Deep(3) is "/d1/d2/d3"; 0 levels give an empty string.
  std::string path;
  for (int i = 1; i <= levels; ++i) path += "/" + std::string(1, letter) + std::to_string(i);
  return path;
}

// Sets up a simulated cluster with one directory for each kind of refusal, then runs real add and
// delete work objects against it. Add() and Del() return the answer a caller would get, and
// c_.table() shows what reached the link table.
class AddBucketLinkWorkTest : public testing::Test {
 protected:
  AddBucketLinkWorkTest() {
    c_.ns.AddMds(11);
    for (const char* dir : {"/a", "/a/b", "/full", "/marked", "/linked"}) c_.ns.Dir(dir, 11);
    c_.ns.File("/full/x", 11);
    // The two marks are put on the entries before Apply() is called below. Any link or tiering
    // already on a directory must rule it out as a new link's root.
    for (auto& entry : c_.ns.desc.entries) {
      if (entry.path == "/marked") entry.tiering_id = 5;
      if (entry.path == "/linked") entry.bucket_link_id = 3;
    }
    // The chain really is 17 levels deep, so Deep(17) is refused for its depth and not because it
    // is missing. Its 16th level has a child, so it can't serve as the empty directory a link
    // needs.
    for (int i = 1; i <= 17; ++i) c_.ns.Dir(Deep(i), 11);
    // An empty directory 16 levels down.
    for (int i = 1; i <= 16; ++i) c_.ns.Dir(Deep(i, 'e'), 11);
    c_.ns.Apply();
    // Bucket 1 is the usable one and bucket 2 has a type that is refused. Id 9 is left out on
    // purpose, for the case of an unknown bucket.
    c_.ns.state.tiering().Seed({Bucket(1, S3LibraryType::kAws), Bucket(2, S3LibraryType::kUnset)}, {});
  }

  // The work holds pointers to the response and the counter, both local here, so Run() has to be
  // through with it before the result is read.
  PaskAgent::ResMes Add(const std::string& dir, uint32_t bucket_id) {
    PaskAgent::AddBucketLinkResponse response;
    SynchronizedCounter counter;
    s3link::AddBucketLinkWork work(&response, &counter, c_.env, dir, bucket_id);
    LinkWorkCluster::Run(work, counter);
    return response.result();
  }
  PaskAgent::ResMes Del(uint32_t id, bool force) {
    PaskAgent::DelBucketLinkResponse response;
    SynchronizedCounter counter;
    s3link::DelBucketLinkWork work(&response, &counter, c_.env, id, force);
    LinkWorkCluster::Run(work, counter);
    return response.result();
  }
  // Counts the create calls that reached the link table, including any it turned down, which
  // Links() alone wouldn't show.
  size_t Creations() {
    size_t n = 0;
    for (const sim::SimLinkCall& call : c_.table().Calls()) n += call.op.op == BucketLinkOp::kCreateLink;
    return n;
  }

  LinkWorkCluster c_;
};

TEST_F(AddBucketLinkWorkTest, RefusalsCreateNoLink) {
  const std::string invalid = "Failed to add bucket link for invalid dir or bucket id";
  const std::string bad_path = "Invalid root path, only depth <= 16 and length < 1024";
  struct Case {
    std::string dir;
    uint32_t bucket_id;
    uint32_t code;
    std::string text;
    // Refused before the master is asked anything.
    bool silent;
  };
  // Argument errors come first and are silent; the later ones need the master's buckets or the
  // directory. The length limit excludes 1024: a slash and 1023 letters are refused, while a slash
  // and 1022 letters pass and fail only because the directory doesn't exist. "/full" and "///"
  // share a text and differ in their code, 13 and 20.
  const std::vector<Case> cases = {
      {"/a/b", 0, 20, invalid, true},
      {"", 1, 20, invalid, true},
      {"/a/../b", 1, 20, invalid, true},
      {"/a/./b", 1, 20, invalid, true},
      {"..", 1, 20, invalid, true},
      {"/a/b", 9, 20, "Failed to add bucketlink, bucket bucket id=9 not exist", false},
      {"/a/b", 2, 20, "Invalid bucket type, only supports aws sdk", false},
      {Deep(17), 1, 20, bad_path, false},
      {"/" + std::string(1023, 'x'), 1, 20, bad_path, false},
      // 1023 bytes pass the length check; the directory is not there.
      {"/" + std::string(1022, 'x'), 1, 1, "Failed to get link root dir owner mds befor add bucket link", false},
      {"/missing", 1, 1, "Failed to get link root dir owner mds befor add bucket link", false},
      {"/marked", 1, 20, "Failed to add bucket link, root dir has tiering or bucketlink", false},
      {"/linked", 1, 20, "Failed to add bucket link, root dir has tiering or bucketlink", false},
      {"/full", 1, 13, "Failed to add bucket link", false},
      {"///", 1, 20, "Failed to add bucket link", false},
  };
  for (const Case& c : cases) {
    // The request count keeps growing over the cases, so each one is compared with its own
    // starting value.
    const size_t before = c_.AnyRequests();
    PaskAgent::ResMes result = Add(c.dir, c.bucket_id);
    // Only the front of the path is printed, as two of the cases are about a thousand letters
    // long.
    EXPECT_EQ(result.error_code(), c.code) << c.dir.substr(0, 40) << " " << c.bucket_id;
    EXPECT_EQ(result.result(), c.text) << c.dir.substr(0, 40);
    if (c.silent) {
      EXPECT_EQ(c_.AnyRequests(), before) << c.dir;
    }
  }
  // Checked once after all the cases: none of the refusals, "/full" and "///" included, got as far
  // as a create call.
  EXPECT_EQ(Creations(), 0u);
  EXPECT_TRUE(c_.table().Links().empty());
}

TEST_F(AddBucketLinkWorkTest, CreatedLinksAnswerTheirId) {
  PaskAgent::ResMes first = Add("/a//b/", 1);
  EXPECT_EQ(first.error_code(), 0u);
  ASSERT_EQ(c_.table().Links().size(), 1u);
  // A copy, because the table changes with the next Add() while these values are still to be
  // compared.
  const BucketLink made = c_.table().Links().begin()->second;
  EXPECT_EQ(first.result(), "Add bucket link successfully id=" + std::to_string(made.link_id));
  EXPECT_EQ(made.root_dir, "/a//b/") << "checked as /a/b, sent as written";
  // The request names a single bucket, and it becomes both the import and the export side of the
  // link.
  EXPECT_EQ(made.import_cfg.bucket_id, 1u);
  EXPECT_EQ(made.export_cfg.bucket_id, 1u);
  for (const sim::SimLinkCall& call : c_.table().Calls()) {
    if (call.op.op == BucketLinkOp::kCreateLink) {
      EXPECT_EQ(call.link.state, s3link::BucketLinkState::kInvalid) << "the master gives the state";
    }
  }
  // The create call carried kInvalid, so kNew was set on the receiving side.
  EXPECT_EQ(made.state, s3link::BucketLinkState::kNew);

  // The depth limit includes 16, whereas 17 is refused above. This is also a second link on bucket
  // 1, so one bucket can serve several links.
  EXPECT_EQ(Add(Deep(16, 'e'), 1).error_code(), 0u) << "16 components pass";
}

TEST_F(AddBucketLinkWorkTest, DeleteAnswers) {
  BucketLink held = linktest::Link(4);
  c_.table().Seed({held});
  struct Case {
    uint32_t id;
    uint32_t code;
    std::string text;
  };
  // Id 0 is refused as an argument with code 20, id 9 is well formed but unknown and gets 8, and
  // id 4 is the seeded link.
  const Case cases[] = {
      {0, 20, "Failed to delete bucket link for invalid link id."},
      {9, 8, "Failed to delete bucket link."},
      {4, 0, "Delete bucket link successfully, id=4"},
  };
  for (const Case& c : cases) {
    PaskAgent::ResMes result = Del(c.id, true);
    EXPECT_EQ(result.error_code(), c.code) << c.id;
    EXPECT_EQ(result.result(), c.text);
  }
  // The one seeded link is gone, so the success answer stands for a real removal.
  EXPECT_TRUE(c_.table().Links().empty());
}

TEST_F(AddBucketLinkWorkTest, WithoutAMasterTheFrameAnswersFirst) {
  // Takes the master away after the setup, so both requests find none.
  c_.ns.masters.master = nullptr;
  // Id 0 gets code 20 when a master is there. Code 1 here shows that the master is looked up
  // before the id is checked.
  PaskAgent::ResMes del = Del(0, false);
  EXPECT_EQ(del.error_code(), 1u) << "before the argument check";
  EXPECT_EQ(del.result(), "Failed to delete bucket link.");
  // The same order for adding: an empty directory and bucket id 0 are both invalid, yet the answer
  // is about the master.
  PaskAgent::ResMes add = Add("", 0);
  EXPECT_EQ(add.error_code(), 1u);
  EXPECT_EQ(add.result(), "Failed to reference master mgr before add bucketlink.");
}

}  // namespace
}  // namespace add_bucket_link_work_test
