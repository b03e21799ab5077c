// The entry operations of the in-process file-system client against the
// stand-in's namespace: the upward directory removal and its bounds, file
// removal, file creation with its flags and the description read back, the
// bucket-link file requests with the redirect to the holding entry, the
// emptiness test, and the owner-lookup helper's partial description.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "cluster-sim/SimFileOps.h"
#include "namespace/NamespaceCluster.h"
#include "namespace/OpsHelper.h"
#include "namespace/dfs/DFS.h"
#include "net/messages/nschange/MkFileWithPatternMsg.h"
#include "net/messages/nschange/RemovalMsgs.h"
#include "net/messages/nsquery/EntryInfoMsgs.h"
#include "net/messages/nsquery/ListDirMsgs.h"
#include "net/messages/nsquery/OwnerLookupMsgs.h"
#include "net/messages/s3link/BucketLinkFileOpMsgs.h"
#include "net/rpc/RpcTestSupport.h"

namespace {

using nstest::NamespaceCluster;
using rpctest::FakeRpcClock;
using s3link::BucketLinkFileOpMsg;

// Two metadata servers, 1 the root; the client paces its retries on a clock
// that does not wait.
class DFSEntryOpsTest : public testing::Test {
 protected:
  // Only registers the servers. A test adds its entries to the description and then calls Apply
  // itself, before the client first looks anything up.
  DFSEntryOpsTest() {
    port1 = c.AddMds(1);
    port2 = c.AddMds(2);
  }

  // Builds the client on the first call and returns the same one afterwards, so whatever it caches
  // carries over between the calls of one test.
  DFS& Client() {
    if (!dfs) dfs = std::make_unique<DFS>(c.Env().Map(), DFS::NoQuotaCheck(), clock);
    return *dfs;
  }
  // The messages of one type in the order they arrived. The pointers keep nothing alive, so read
  // them before the records are cleared.
  template <typename Msg>
  std::vector<const Msg*> Sent() const {
    std::vector<const Msg*> out;
    for (const sim::SimRequestPtr& req : c.cluster.Requests(Msg::kType)) out.push_back(req->As<Msg>());
    return out;
  }
  std::vector<std::string> RmDirNames() const {
    std::vector<std::string> names;
    for (const RmDirMsg* m : Sent<RmDirMsg>()) names.push_back(m->name);
    return names;
  }
  bool Exists(const std::string& path) { return c.names.Entry(path).has_value(); }

  NamespaceCluster c;
  uint16_t port1 = 0;
  uint16_t port2 = 0;
  FakeRpcClock clock;
  // Declared last and so destroyed first, while the cluster and the clock it was built over still
  // exist.
  std::unique_ptr<DFS> dfs;
};

TEST_F(DFSEntryOpsTest, UnlinkDirRemovesEmptiedLevelsUpToTheRoot) {
  c.Dir("/r", 1);
  c.Dir("/r/a", 1);
  c.Dir("/r/a/b", 2);
  c.Dir("/r/a/b/c", 2);
  c.File("/r/a/b/other", 2);
  c.Dir("/r/e", 1);
  c.Dir("/r/e/f", 2);
  c.Dir("/r/g", 1);
  c.Apply();

  // b still holds a file: c goes, b answers NotEmpty, a is never tried.
  EXPECT_EQ(Client().UnlinkDir("/r/a/b/c", "/r"), LormErr_NotEmpty);
  // The order shows the direction of the walk: the deepest directory first, then its parent. The
  // NotEmpty answer for b ends the walk and becomes the result of the call.
  EXPECT_EQ(RmDirNames(), (std::vector<std::string>{"c", "b"}));
  for (const RmDirMsg* m : Sent<RmDirMsg>()) EXPECT_EQ(m->feature_flags, 0x20);
  EXPECT_FALSE(Exists("/r/a/b/c"));
  EXPECT_TRUE(Exists("/r/a/b"));
  // The request names the directory by its parent's entry plus a name. The parent /r/a/b survived
  // the call, so its entry can still be compared.
  EXPECT_EQ(Sent<RmDirMsg>()[0]->parent_info.Get(), *c.names.Entry("/r/a/b"));

  // A level already gone is passed over and the walk goes on upward; the
  // root stays.
  c.cluster.ClearRecords();
  EXPECT_EQ(Client().UnlinkDir("/r/e/f/gone", "/r"), LormErr_OK);
  // The missing directory is still requested, because its parent /r/e/f exists; the answer that it
  // is gone counts as done. Then f and e, now empty, follow.
  EXPECT_EQ(RmDirNames(), (std::vector<std::string>{"gone", "f", "e"}));
  EXPECT_FALSE(Exists("/r/e"));
  EXPECT_TRUE(Exists("/r"));

  // Levels whose parent is gone are located upward until one exists.
  c.cluster.ClearRecords();
  EXPECT_EQ(Client().UnlinkDir("/r/x/y/z", "/r"), LormErr_OK);
  // No request is sent for z and y, since /r/x/y and /r/x do not exist and there is no parent
  // entry to name. x is the first level with an existing parent, /r; it is missing too, which
  // again counts as done.
  EXPECT_EQ(RmDirNames(), (std::vector<std::string>{"x"}));
}

TEST_F(DFSEntryOpsTest, UnlinkDirStaysWithinTheRoot) {
  c.Dir("/r", 1);
  c.Dir("/r/a", 1);
  c.Dir("/rr", 1);
  c.Dir("/rr/a", 1);
  c.Dir("/x", 1);
  c.Dir("/x/a", 1);
  c.Apply();
  struct Case {
    std::string path;
    std::string root;
    LormErr result;
    std::vector<std::string> removed;
  };
  // A path equal to the root, however its slashes are written, is a success that removes nothing.
  // A path outside it is refused, and /rr/a shows that the comparison is by whole components, not
  // by leading text. Dot components are refused outright, even in /r/./a, which would stay inside
  // the root.
  const Case cases[] = {
      {"/r", "/r", LormErr_OK, {}},
      {"/r", "/r/", LormErr_OK, {}},
      {"/r/", "/r", LormErr_OK, {}},
      {"//r//", "/r", LormErr_OK, {}},
      {"/x/a", "/r", LormErr_InvalidArgument, {}},
      {"/rr/a", "/r", LormErr_InvalidArgument, {}},
      {"/x", "/r/", LormErr_InvalidArgument, {}},
      {"/r/../x/a", "/r", LormErr_InvalidArgument, {}},
      {"/r/./a", "/r", LormErr_InvalidArgument, {}},
      {"/", "/r", LormErr_InvalidArgument, {}},
      // Normalised, the root still bounds the walk.
      {"/r/a/", "/r//", LormErr_OK, {"a"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path + " root " + k.root);
    c.cluster.ClearRecords();
    EXPECT_EQ(Client().UnlinkDir(k.path, k.root), k.result);
    EXPECT_EQ(RmDirNames(), k.removed);
    // When nothing is to be removed, not even an owner lookup may go out: the bounds are settled
    // from the two strings alone, before any server is contacted.
    if (k.removed.empty()) {
      EXPECT_TRUE(c.cluster.Requests().empty()) << "sent " << c.cluster.Requests().size();
    }
  }
  // Checked after the whole table: the refused paths are intact, and the root outlived the last
  // case, which removed its child a.
  EXPECT_TRUE(Exists("/r") && Exists("/x/a") && Exists("/rr/a"));
}

TEST_F(DFSEntryOpsTest, UnlinkFile) {
  c.Dir("/r", 1);
  c.Dir("/r/d", 2);
  c.File("/r/d/f", 2);
  c.Apply();

  EXPECT_EQ(Client().UnlinkFile("/r/d/f"), LormErr_OK);
  EXPECT_FALSE(Exists("/r/d/f"));
  ASSERT_EQ(Sent<UnlinkFileMsg>().size(), 1u);
  const UnlinkFileMsg* sent = Sent<UnlinkFileMsg>()[0];
  EXPECT_EQ(sent->feature_flags, 0x19);
  EXPECT_EQ(sent->name, "f");
  EXPECT_EQ(sent->parent_info.Get(), *c.names.Entry("/r/d"));
  EXPECT_EQ(sent->file_event.type, FileEvent::kUnlink);
  EXPECT_EQ(sent->file_event.path, "/r/d/f");
  // The unlink goes to the server owning the parent directory /r/d, which is server 2, not to the
  // root server.
  EXPECT_EQ(c.cluster.Requests(UnlinkFileMsg::kType)[0]->local_port, port2);

  struct Case {
    std::string path;
    LormErr result;
    size_t unlinks;
  };
  // A missing file and a missing parent differ. For the file the unlink is sent and its absence
  // counts as success; for the parent there is no server to send it to, so the caller sees
  // DontExist. A path without a slash has no parent part and is refused before any message.
  const Case cases[] = {
      {"/r/d/f", LormErr_OK, 1},             // already gone: done
      {"/r/gone/f", LormErr_DontExist, 0},   // the parent is gone
      {"nameonly", LormErr_InvalidArgument, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path);
    c.cluster.ClearRecords();
    EXPECT_EQ(Client().UnlinkFile(k.path), k.result);
    EXPECT_EQ(Sent<UnlinkFileMsg>().size(), k.unlinks);
    if (k.result == LormErr_InvalidArgument) {
      EXPECT_TRUE(c.cluster.Requests().empty());
    }
  }
}

TEST_F(DFSEntryOpsTest, CreateFileSendsItsFlagsAndFillFileInfoReadsItBack) {
  c.Dir("/b", 1);
  c.Dir("/b/d", 2);
  c.Apply();
  // /b/d already exists, so the call serves to get its directory record with the entry and stripe
  // pattern that CreateFile needs.
  auto [err, cached] = Client().CreateAndCacheDir(nullptr, 0, "/b/d", true, 0, 0, 0);
  ASSERT_EQ(err, LormErr_OK);
  // A copy, so that the record stays the same through the creations below whatever becomes of the
  // cached one.
  DFS::DirInfo dir = *cached;

  struct Case {
    std::string name;
    std::string path;
    bool flag_a;
    bool flag_b;
    uint16_t flags;
  };
  // The flags build on 0x19: flag_a adds 0x02, flag_b adds 0x04 and a non-empty path adds 0x20.
  // For o6 all three apply: 0x19 + 0x02 + 0x04 + 0x20 = 0x3F.
  const Case cases[] = {
      {"o1", "", false, false, 0x19},      {"o2", "", true, false, 0x1B},     {"o3", "", false, true, 0x1D},
      {"o4", "", true, true, 0x1F},        {"o5", "/b/d/o5", false, false, 0x39},
      {"o6", "/b/d/o6", true, true, 0x3F},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    c.cluster.ClearRecords();
    ASSERT_EQ(Client().CreateFile(dir, k.name, "key/" + k.name, 31, 4096, "ETAG_INVALID", k.flag_a, k.flag_b, k.path),
              LormErr_OK);
    ASSERT_EQ(Sent<MkFileWithPatternMsg>().size(), 1u);
    const MkFileWithPatternMsg* sent = Sent<MkFileWithPatternMsg>()[0];
    EXPECT_EQ(sent->feature_flags, k.flags);
    EXPECT_EQ(sent->name.Str(), k.name);
    EXPECT_EQ(sent->uid, 0u);
    EXPECT_EQ(sent->mode, 0);
    // Parent entry and stripe pattern both come from the directory record passed in, so a stale
    // record would put the file in the wrong place or give it the wrong layout.
    EXPECT_EQ(sent->parent_info.Get(), dir.entry);
    ASSERT_NE(sent->pattern.Get(), nullptr);
    EXPECT_EQ(sent->pattern.Get()->chunk_size(), dir.pattern->chunk_size());
    EXPECT_EQ(sent->object_key, "key/" + k.name);
    EXPECT_EQ(sent->bucket_link_id, 31u);
    EXPECT_EQ(sent->object_size, 4096);
    EXPECT_EQ(sent->list_marker, "ETAG_INVALID");
    EXPECT_EQ(sent->file_event.type, FileEvent::kCreateFile);
    // With an empty path the event's path is empty too; the client does not rebuild it from the
    // directory and the name.
    EXPECT_EQ(sent->file_event.path, k.path);
    EXPECT_EQ(sent->full_path, k.path);
    EXPECT_EQ(c.cluster.Requests(MkFileWithPatternMsg::kType)[0]->local_port, port2);
  }

  DFS::FileInfo info;
  // The bucket id 12 is supplied by the caller and ends up in the record as given. The link id 31,
  // the key and the tag were stored by CreateFile and come back from the server.
  ASSERT_EQ(Client().FillFileInfo("/b/d/o5", 12, info), LormErr_OK);
  const EntryInfo made = *c.names.Entry("/b/d/o5");
  EXPECT_EQ(c.cluster.Requests(GetEntryInfoMsg::kType).back()->As<GetEntryInfoMsg>()->feature_flags, 0x1AA);
  EXPECT_EQ(info.entry, made);
  ASSERT_TRUE(info.pattern);
  EXPECT_EQ(info.pattern->type(), StripePatternType::Raid0);
  EXPECT_EQ(info.strip, dir.pattern->chunk_size());
  EXPECT_EQ(info.path_info, 2u);
  EXPECT_EQ(info.peid, dir.entry.entry_id);
  EXPECT_EQ(info.size, 4096);
  EXPECT_EQ(info.bucket_id, 12u);
  // A stub made for an object has its data in the bucket.
  EXPECT_EQ(info.ons3, 1u);
  EXPECT_EQ(info.link, 31u);
  EXPECT_EQ(info.key, "key/o5");
  EXPECT_EQ(info.etag, "ETAG_INVALID");
  EXPECT_EQ(info.s3size, 4096);
  EXPECT_EQ(info.owner_mds, 2u);
  // What the description does not hold keeps the defaults.
  EXPECT_EQ(info.bucket_id2, 0u);
  EXPECT_EQ(info.bucket_state, 3);
  EXPECT_EQ(info.bucket_health, 0);
  EXPECT_EQ(info.s3off, -1);
  EXPECT_EQ(info.hot_size, 0);
  EXPECT_EQ(info.s3_size, -1);
  // The buckets part reads as id, state, health and second id: bucket 12 with state 3 prints "up",
  // health 0 prints "clean", and the trailing 0 is `bucket_id2`.
  EXPECT_EQ(info.ToStr(),
            "(s3i=s3i=(buckets=(12=up/clean 0) ons3=1 link=31 key=key/o5 strip=" +
                std::to_string(dir.pattern->chunk_size()) + " etag=ETAG_INVALID s3size=4096) s3off=-1 eid=" +
                made.entry_id + " peid=" + dir.entry.entry_id +
                " pattern=Raid0 size=4096 hot_size=0 proj=0 tiering=0 s3_size=-1 owner_mds=2)");
}

TEST_F(DFSEntryOpsTest, FileInfoTextsAndDefaults) {
  DFS::FileInfo info;
  // In a fresh record -1 marks the sizes and the offset that are not known, apart from `hot_size`,
  // which starts at 0. A missing pattern prints as "Unknown:0".
  EXPECT_EQ(info.ToStr(),
            "(s3i=s3i=(buckets=(0=up/clean 0) ons3=0 link=0 key= strip=0 etag= s3size=-1) s3off=-1 eid= peid= "
            "pattern=Unknown:0 size=-1 hot_size=0 proj=0 tiering=0 s3_size=-1 owner_mds=0)");
  struct Case {
    uint8_t state;
    uint8_t health;
    const char* text;
  };
  // States 1 to 4 have names of their own, while 0 and 5 print "unknown". For health, 1 and 2
  // share the text "rebuild", 3 is "warning", and values from 4 on that are tried here print
  // "unknown".
  const Case cases[] = {{1, 0, "ManuallyUp/clean"}, {2, 1, "ManuallyDown/rebuild"}, {3, 2, "up/rebuild"},
                        {4, 3, "down/warning"},     {0, 4, "unknown/unknown"},      {5, 9, "unknown/unknown"}};
  for (const Case& k : cases) {
    info.bucket_state = k.state;
    info.bucket_health = k.health;
    info.bucket_id2 = 8;
    EXPECT_NE(info.ToStr().find(std::string("(buckets=(0=") + k.text + " 8) "), std::string::npos) << info.ToStr();
  }
}

TEST_F(DFSEntryOpsTest, FillFileInfoFailuresLeaveTheRecordAlone) {
  c.Dir("/b", 1);
  c.File("/b/f", 1);
  c.Apply();
  DFS::FileInfo info;
  info.key = "kept";
  EXPECT_EQ(Client().FillFileInfo("/b/missing", 3, info), LormErr_DontExist);
  // Only the description request is made to fail. The owner lookup before it still succeeds, so
  // this case reaches a later stage than the missing path above.
  c.names.results().Set(GetEntryInfoMsg::kType, sim::SimResultScript::kAnyOp, LormErr_InvalidArgument);
  EXPECT_EQ(Client().FillFileInfo("/b/f", 3, info), LormErr_InvalidArgument);
  EXPECT_EQ(info.key, "kept");
  // Even the bucket id 3, known before any request, is not stored. The record is filled only once
  // the description has arrived, so a caller can keep using the old contents after a failure.
  EXPECT_EQ(info.bucket_id, 0u);
  EXPECT_EQ(info.owner_mds, 0u);
  EXPECT_FALSE(info.pattern);
}

TEST_F(DFSEntryOpsTest, DropFileData) {
  c.Dir("/b", 1);
  c.Dir("/b/d", 2);
  c.File("/b/d/f", 2);
  c.Apply();
  struct Case {
    std::string path;
    LormErr result;
    std::vector<std::string> dropped;
  };
  // ClearRecords empties the recorded requests but not the list of dropped files, so each case
  // expects the first drop to be still listed. An unchanged list proves that the later calls
  // dropped nothing.
  const Case cases[] = {
      {"/b/d/f", LormErr_OK, {"/b/d/f"}},
      {"/b/d/gone", LormErr_OK, {"/b/d/f"}},  // nothing left to drop
      {"/b/x/f", LormErr_DontExist, {"/b/d/f"}},
      {"f", LormErr_InvalidArgument, {"/b/d/f"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path);
    c.cluster.ClearRecords();
    EXPECT_EQ(Client().DropFileData(k.path), k.result);
    EXPECT_EQ(c.file_ops.Dropped(), k.dropped);
    // Checks whichever requests were sent, which may be none when the path is refused or its
    // parent is missing.
    for (const BucketLinkFileOpMsg* m : Sent<BucketLinkFileOpMsg>()) {
      EXPECT_EQ(m->op, BucketLinkFileOpMsg::kDropFileData);
      EXPECT_EQ(m->feature_flags, 0);
      EXPECT_FALSE(m->redirected);
    }
  }
}

TEST_F(DFSEntryOpsTest, CheckFileUnusedFollowsTheHoldingEntry) {
  c.Dir("/b", 1);
  c.File("/b/free", 1);
  c.File("/b/busy", 1);
  c.File("/b/link", 1);
  c.File("/b/link2", 1);
  c.Dir("/h", 2);
  c.File("/h/held", 2);
  c.File("/h/held2", 2);
  c.Apply();
  c.file_ops.SetInUse("/b/busy", true);
  // /b/link itself is not marked in use. Its holder /h/held is, so the InUse expected for the link
  // can only come from following the redirect; /b/link2 has a free holder and must come out
  // unused.
  c.file_ops.SetHolder("/b/link", "/h/held");
  c.file_ops.SetInUse("/h/held", true);
  c.file_ops.SetHolder("/b/link2", "/h/held2");

  struct Case {
    std::string path;
    LormErr result;
    size_t requests;
  };
  // The request count tells the roads apart: one when the first server decides, two when it names
  // a holding entry, none when the path has no parent part. For /b/none the parent exists, so the
  // question is sent and the server reports the missing file.
  const Case cases[] = {
      {"/b/free", LormErr_OK, 1},         {"/b/busy", LormErr_InUse, 1},
      {"/b/link", LormErr_InUse, 2},      {"/b/link2", LormErr_OK, 2},
      {"/b/none", LormErr_DontExist, 1},  {"none", LormErr_InvalidArgument, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path);
    c.cluster.ClearRecords();
    EXPECT_EQ(Client().CheckFileUnused(k.path), k.result);
    const auto sent = Sent<BucketLinkFileOpMsg>();
    // Must stop the test on a mismatch, because the checks below index into the list.
    ASSERT_EQ(sent.size(), k.requests);
    if (sent.empty()) continue;
    EXPECT_EQ(sent[0]->op, BucketLinkFileOpMsg::kCheckFileUnused);
    EXPECT_EQ(sent[0]->feature_flags, 0);
    EXPECT_EQ(sent[0]->parent_info.Get(), *c.names.Entry("/b"));
    if (sent.size() == 2) {
      // The second request names the holding entry and goes to its owner.
      const std::string holder = k.path == "/b/link" ? "/h/held" : "/h/held2";
      EXPECT_EQ(sent[1]->feature_flags, BucketLinkFileOpMsg::kWithFileInfo);
      EXPECT_TRUE(sent[1]->redirected);
      EXPECT_EQ(sent[1]->file_info.Get(), *c.names.Entry(holder));
      // The redirect replaces the file entry and the server, but the parent stays the one of the
      // path first asked for, /b and not /h.
      EXPECT_EQ(sent[1]->parent_info.Get(), *c.names.Entry("/b"));
      EXPECT_EQ(c.cluster.Requests(BucketLinkFileOpMsg::kType)[1]->local_port, port2);
    }
  }
}

TEST_F(DFSEntryOpsTest, CheckPathIsEmpty) {
  c.Dir("/e", 1);
  c.Dir("/full", 2);
  c.File("/full/f", 2);
  c.Apply();
  DFS::DirInfo empty;
  ASSERT_EQ(Client().Locate("/e", empty), LormErr_OK);
  DFS::DirInfo full;
  ASSERT_EQ(Client().Locate("/full", full), LormErr_OK);
  EXPECT_TRUE(Client().CheckPathIsEmpty(empty));
  EXPECT_FALSE(Client().CheckPathIsEmpty(full));
  for (const ListDirFromOffsetMsg* m : Sent<ListDirFromOffsetMsg>()) {
    EXPECT_EQ(m->feature_flags, 0x02);
    // One entry is enough to prove a directory not empty, so the listing asks for no more than
    // that, however large the directory is.
    EXPECT_EQ(m->max_count, 1u);
    EXPECT_EQ(m->base_option, 1);
    EXPECT_EQ(m->server_offset, 0);
  }
  // An owner nobody knows: the exchange fails (after its retries), which
  // counts as not empty.
  DFS::DirInfo unreachable = empty;
  // Only the owner is changed, to an id the store does not have; the directory entry stays valid.
  // The failure therefore comes from reaching the server, not from what is asked of it.
  unreachable.owner = 9;
  EXPECT_FALSE(Client().CheckPathIsEmpty(unreachable));
  // The fake clock records each pause, so a non-empty list shows that the client retried before
  // giving up.
  EXPECT_FALSE(clock.pauses().empty());
  // The second kind of failure: the server is reached but answers with an error. It must also read
  // as not empty, since the boolean result cannot tell the caller that the check failed.
  c.names.results().Set(ListDirFromOffsetMsg::kType, sim::SimResultScript::kAnyOp, LormErr_InternalError);
  EXPECT_FALSE(Client().CheckPathIsEmpty(empty));
}

TEST_F(DFSEntryOpsTest, GetPathInfoCopiesTieringAndLinkOnly) {
  // Described by hand because the cluster's File helper sets neither a tiering id nor a bucket
  // link id.
  sim::SimEntryDesc file;
  file.path = "/t";
  file.type = EntryInfo::kTypeRegular;
  file.owner = 1;
  file.tiering_id = 7;
  file.bucket_link_id = 9;
  c.desc.entries.push_back(file);
  c.Apply();
  EntryInfo entry = *c.names.Entry("/t");
  NodeRef node = c.meta.RefNode(1);
  ASSERT_TRUE(node);
  DFS::FileInfo info;
  info.key = "kept";
  OpsHelper::GetPathInfo(*node, &entry, info);
  EXPECT_EQ(info.tiering, 7u);
  EXPECT_EQ(info.link, 9u);
  EXPECT_EQ(info.key, "kept");
  // The size stays at its default although the file exists, as the helper takes over two fields
  // and leaves the others as the caller had them.
  EXPECT_EQ(info.size, -1);
  // These flags lack the 0x180 that FillFileInfo adds to them in its 0x1AA.
  EXPECT_EQ(c.cluster.Requests(GetEntryInfoMsg::kType).back()->As<GetEntryInfoMsg>()->feature_flags, 0x2A);

  // Server 2 does not own the entry: its refusal leaves the record alone.
  DFS::FileInfo untouched;
  NodeRef other = c.meta.RefNode(2);
  ASSERT_TRUE(other);
  // The helper returns nothing, so an unchanged record is the only sign of failure. A caller
  // cannot tell it from an entry whose tiering and link are both 0.
  OpsHelper::GetPathInfo(*other, &entry, untouched);
  EXPECT_EQ(untouched.tiering, 0u);
  EXPECT_EQ(untouched.link, 0u);
}

}  // namespace
