// Creation and deletion of links with the marks of their root directory:
// the refusals that send nothing, the chunk-size raise, the marks, and
// that a creation failing after the master made the link leaves none.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/toolkit/LogCapture.h"
#include "net/messages/nschange/SetDirPatternMsg.h"
#include "net/messages/s3/DirTieringMsgs.h"
#include "net/messages/s3link/FileS3InfoMsgs.h"
#include "s3link/BucketLinkOps.h"
#include "s3link/LinkWorkCluster.h"

namespace {

using linktest::LinkWorkCluster;
using s3link::BucketLink;
using s3link::BucketLinkOp;
using s3link::BucketLinkOpMsg;
using s3link::BucketLinkOps;

class BucketLinkOpsCreateTest : public testing::Test {
 protected:
  BucketLinkOpsCreateTest() {
    c_.ns.AddMds(11);
    c_.ns.Dir("/a", 11);
    c_.ns.Dir("/a/b", 11);
    c_.ns.Dir("/a/small", 11);
    // entries.back() is the directory added just above, so each size must directly follow its own
    // Dir() call. The two sizes sit on either side of a limit: 5242880 is 5 * 1024 * 1024, the
    // other is one byte less. Apply() comes after the last edit so that all of them are published.
    c_.ns.desc.entries.back().pattern.chunk_size = 5242879;
    c_.ns.Dir("/a/exact", 11);
    c_.ns.desc.entries.back().pattern.chunk_size = 5242880;
    c_.ns.Dir("/full", 11);
    c_.ns.File("/full/x", 11);
    c_.ns.Apply();
  }

  static BucketLink Rooted(const std::string& root) {
    BucketLink link;
    link.root_dir = root;
    link.import_cfg.bucket_id = 4;
    link.export_cfg.bucket_id = 4;
    return link;
  }
  size_t Sent(uint16_t type) const { return c_.ns.cluster.Requests(type).size(); }
  std::string EntryId(const std::string& path) { return c_.ns.names.Entry(path).value().entry_id; }
  // The link mark of `name` in the directory `parent`; -1 for none sent.
  int64_t DentryMark(const std::string& parent, const std::string& name) {
    // Three answers are told apart: -1 when no mark was recorded, 0 when one was cleared,
    // otherwise the link's id. The signed 64-bit result leaves room for the -1.
    auto sets = c_.table().EntrySets(EntryId(parent));
    if (!sets || !sets->dentries.count(name)) return -1;
    return sets->dentries.at(name);
  }
  uint32_t ChunkOf(const std::string& path) { return c_.ns.names.PatternOf(path).value().chunk_size; }
  // The feature flags of the last directory mark request sent.
  uint16_t LastDirMarkFlags() const {
    auto sent = c_.ns.cluster.Requests(SetDirTieringMsg::kType);
    // With nothing sent the answer is 0xFFFF, so a check for 0 cannot pass by default.
    return sent.empty() ? 0xFFFF : sent.back()->As<SetDirTieringMsg>()->feature_flags;
  }
  std::vector<sim::SimLinkCall> CallsOf(uint8_t op) {
    std::vector<sim::SimLinkCall> calls;
    for (const sim::SimLinkCall& call : c_.table().Calls())
      if (call.op.op == op) calls.push_back(call);
    return calls;
  }

  // ops_ is built from the maps, quota and clock inside c_, so c_ must stay declared before it: it
  // is then constructed first and destroyed last.
  LinkWorkCluster c_;
  BucketLinkOps ops_{c_.env.Map(), c_.env.inode_quota, *c_.env.clock};
};

TEST_F(BucketLinkOpsCreateTest, CreateMarksTheRootWithTheNewId) {
  // The extra slashes show that only the lookup normalises the path: the record keeps the string,
  // while the marks land on the entry b in /a and on the directory /a/b itself.
  BucketLink link = Rooted("/a//b/");
  auto [err, id] = ops_.CreateLink(link);
  ASSERT_EQ(err, LormErr_OK);
  ASSERT_NE(id, 0u);
  auto held = c_.table().Link(id);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->root_dir, "/a//b/") << "the record goes as the caller wrote it";
  EXPECT_EQ(held->import_cfg.bucket_id, 4u);
  EXPECT_EQ(DentryMark("/a", "b"), id);
  auto mark = c_.ns.state.tiering().DirMark(EntryId("/a/b"));
  ASSERT_TRUE(mark);
  EXPECT_EQ(*mark, (sim::SimDirMark{0, id, SetDirTieringMsg::kModeDefault}));
  EXPECT_EQ(LastDirMarkFlags(), 0) << "setting, not clearing";
}

TEST_F(BucketLinkOpsCreateTest, RootsRefusedBeforeAnythingIsSent) {
  struct Case {
    const char* root;
    LormErr err;
  };
  // Slashes alone name the root too, so the first three cases share one log line, counted as 3
  // below; /full is refused because it holds x.
  const Case cases[] = {
      {"", LormErr_InvalidArgument}, {"/", LormErr_InvalidArgument},  {"///", LormErr_InvalidArgument},
      {"/full", LormErr_NotEmpty},   {"/missing", LormErr_DontExist},
  };
  LogCapture capture;
  for (const Case& c : cases) {
    BucketLink link = Rooted(c.root);
    auto [err, id] = ops_.CreateLink(link);
    EXPECT_EQ(err, c.err) << c.root;
    EXPECT_EQ(id, 0u) << c.root;
  }
  EXPECT_EQ(c_.LinkRequests(), 0u) << "the master is never asked";
  EXPECT_EQ(Sent(SetDirPatternMsg::kType) + Sent(SetDentryMsg::kType) + Sent(SetDirTieringMsg::kType), 0u);
  EXPECT_EQ(capture.Find("ERR", "root dir cant be link dir").size(), 3u);
  EXPECT_EQ(capture.Find("ERR", "Cant create link on nonempty dir").size(), 1u);
}

TEST_F(BucketLinkOpsCreateTest, SmallChunkSizesAreRaised) {
  LogCapture capture;
  struct Case {
    const char* root;
    uint32_t before;
    uint32_t after;
  };
  const Case cases[] = {
      {"/a/small", 5242879, 67108864},
      {"/a/exact", 5242880, 5242880},
      {"/a/b", 0x80000, 67108864},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(ChunkOf(c.root), c.before) << c.root;
    BucketLink link = Rooted(c.root);
    EXPECT_EQ(ops_.SetStripSize(link), LormErr_OK) << c.root;
    EXPECT_EQ(ChunkOf(c.root), c.after) << c.root;
  }
  EXPECT_EQ(Sent(SetDirPatternMsg::kType), 2u) << "an unchanged size is not sent";
  EXPECT_EQ(capture.Find("INFO", "Set linkroot=/a/small old_strip=5242879 new_strip=67108864").size(), 1u);
}

TEST_F(BucketLinkOpsCreateTest, AnIdZeroAnswerIsAFailureAndMarksNothing) {
  // A scripted answer carries the result only: the id stays 0.
  c_.table().ScriptLinkOp({BucketLinkOp::kCreateLink, 0}, 0);
  BucketLink link = Rooted("/a/b");
  // CreateLink() has to look at the id and not at the result alone. It also skips the deletion
  // that follows other late failures, since there is no id to name the link by.
  auto [err, id] = ops_.CreateLink(link);
  EXPECT_EQ(err, LormErr_InternalError);
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(Sent(SetDentryMsg::kType) + Sent(SetDirTieringMsg::kType), 0u) << "a mark with id 0 would clear";
  EXPECT_TRUE(CallsOf(BucketLinkOp::kDeleteLink).empty()) << "no id to delete";
}

// A failing mark leaves no link behind: the new one is deleted again,
// forced, and the marks already set are cleared.
TEST_F(BucketLinkOpsCreateTest, AFailedMarkDeletesTheNewLink) {
  struct Case {
    uint16_t failing_type;
    LormErr err;
  };
  const Case cases[] = {
      {SetDentryMsg::kType, LormErr_InvalidArgument},
      {SetDirTieringMsg::kType, LormErr_NotSupported},
  };
  for (const Case& c : cases) {
    // The link table answers the dentry marks and the tiering state the directory marks, so each
    // failure is scripted where its message is served. The final 1 limits it to one request: the
    // deletion sends the same message type again to clear the mark, and that one must succeed.
    if (c.failing_type == SetDentryMsg::kType) {
      c_.table().script().Set(c.failing_type, sim::SimResultScript::kAnyOp, c.err, 1);
    } else {
      c_.ns.state.tiering().script().Set(c.failing_type, sim::SimResultScript::kAnyOp, c.err, 1);
    }
    BucketLink link = Rooted("/a/b");
    auto [err, id] = ops_.CreateLink(link);
    // The caller gets the mark's own error, not the outcome of the deletion that follows it.
    EXPECT_EQ(err, c.err) << c.failing_type;
    EXPECT_EQ(id, 0u);
    EXPECT_TRUE(c_.table().Links().empty()) << c.failing_type;
    std::vector<sim::SimLinkCall> deleted = CallsOf(BucketLinkOp::kDeleteLink);
    ASSERT_FALSE(deleted.empty());
    EXPECT_EQ(deleted.back().flags, BucketLinkOpMsg::kForceDelete);
    EXPECT_EQ(DentryMark("/a", "b"), 0) << "cleared by the deletion";
    // The clear flag removes the directory's mark; without it the server
    // would record link 0.
    EXPECT_FALSE(c_.ns.state.tiering().DirMark(EntryId("/a/b"))) << c.failing_type;
    EXPECT_EQ(LastDirMarkFlags(), SetDirTieringMsg::kClear) << c.failing_type;
  }
}

TEST_F(BucketLinkOpsCreateTest, DeleteClearsTheMarksOfAnEmptyRoot) {
  BucketLink made = Rooted("/a/b");
  auto [err, id] = ops_.CreateLink(made);
  ASSERT_EQ(err, LormErr_OK);
  // Only the id is given. DeleteLink() writes the root it found back into the caller's link;
  // without that path it could not tell which marks to clear.
  BucketLink link;
  link.link_id = id;
  EXPECT_EQ(ops_.DeleteLink(link, false), LormErr_OK);
  EXPECT_EQ(link.root_dir, "/a/b") << "taken from the listing";
  EXPECT_FALSE(c_.table().Link(id));
  ASSERT_EQ(CallsOf(BucketLinkOp::kDeleteLink).size(), 1u);
  EXPECT_EQ(CallsOf(BucketLinkOp::kDeleteLink)[0].flags, 0u);
  EXPECT_EQ(DentryMark("/a", "b"), 0);
  EXPECT_FALSE(c_.ns.state.tiering().DirMark(EntryId("/a/b")));
  const SetDirTieringMsg* clear = c_.ns.cluster.Requests(SetDirTieringMsg::kType).back()->As<SetDirTieringMsg>();
  EXPECT_EQ(clear->feature_flags, SetDirTieringMsg::kClear);
  EXPECT_EQ(clear->tiering_id, 0u);
  EXPECT_EQ(clear->link, 0u);
  EXPECT_EQ(clear->mode, SetDirTieringMsg::kModeDefault);

  // Forcing does not help here: an id that the listing lacks is refused before a deletion is sent,
  // so the count stays at 1.
  BucketLink unknown;
  unknown.link_id = 77;
  EXPECT_EQ(ops_.DeleteLink(unknown, true), LormErr_DontExist);
  EXPECT_EQ(CallsOf(BucketLinkOp::kDeleteLink).size(), 1u) << "nothing to delete is not sent";
}

// The master has accepted: a root that is gone is done, one that still
// holds files keeps its marks.
TEST_F(BucketLinkOpsCreateTest, DeleteOfAGoneOrFullRootSendsNoMarks) {
  BucketLink gone = Rooted("/gone");
  gone.link_id = 5;
  BucketLink full = Rooted("/full");
  full.link_id = 6;
  // Seeding bypasses CreateLink(), which would refuse both roots: /gone does not exist and /full
  // holds a file.
  c_.table().Seed({gone, full});
  for (uint32_t id : {5u, 6u}) {
    BucketLink link;
    link.link_id = id;
    EXPECT_EQ(ops_.DeleteLink(link, true), LormErr_OK) << id;
    EXPECT_FALSE(c_.table().Link(id)) << id;
  }
  for (const sim::SimLinkCall& call : CallsOf(BucketLinkOp::kDeleteLink))
    EXPECT_EQ(call.flags, BucketLinkOpMsg::kForceDelete);
  EXPECT_EQ(Sent(SetDentryMsg::kType) + Sent(SetDirTieringMsg::kType), 0u);
}

}  // namespace
