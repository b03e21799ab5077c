// The directory services over gRPC against the stand-in cluster in process:
// listing pages and filters, making directories (modes, preferred owners,
// the event of a client-mount path), removing them alone or whole trees
// (order, events, clean-ups at the master, the depth limits), renaming and
// making the file system, with the exact codes and texts of every refusal.
// Non-root rows run with a process identity that is not root.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ApiTestServer.h"
#include "namespace/FakeClientMountPort.h"
#include "namespace/LormIoctl.h"
#include "namespace/MountTree.h"
#include "namespace/NamespaceCluster.h"
#include "net/messages/base/ResultRespMsgs.h"
#include "net/messages/nschange/MakeFileSystemMsg.h"
#include "net/messages/nschange/MkDirMsg.h"
#include "net/messages/nschange/RemovalMsgs.h"
#include "net/messages/nschange/RenameMsg.h"
#include "net/messages/nsquery/ListDirMsgs.h"
#include "net/messages/qos/QosMsgs.h"
#include "net/messages/quota/ProjectQuotaMsgs.h"
#include "net/messages/s3/TieringCfgMsgs.h"
#include "proto/listdir.pb.h"
#include "proto/mkdir.pb.h"
#include "proto/mkfs.pb.h"
#include "proto/rename.pb.h"
#include "proto/rmdir.pb.h"
#include "support/LogLineFunction.h"

namespace directory_services_test {
namespace {

// The id of the one metadata node that owns every entry in these tests. It comes back as text in
// `prefer_mds` and as the first four bytes of the client mount's reply.
constexpr uint32_t kMds = 11;

// The id is captured by value, so the three functions stay valid after this call returns. 0 gives
// a root identity; the refusal tests use 1000.
ProcessIdentity Identity(uid_t id) {
  ProcessIdentity identity;
  identity.effective_uid = [id] { return id; };
  identity.effective_gid = [id] { return static_cast<gid_t>(id); };
  identity.real_uid = [id] { return id; };
  return identity;
}

// The two fields every response carries in its result, taken out of the response type so that all
// tests compare them in the same way.
struct Answer {
  uint32_t code = 0;
  std::string text;
};

// Each test runs in three steps: describe further entries in `cluster_`, call Publish once, then
// send requests and look at the answer, the remaining names and the recorded messages. Entries
// have to be described before Publish, which applies the description. Tests that need another
// identity or a client mount change `api_.works` after Publish, since Publish replaces it whole.
class DirectoryServicesTest : public testing::Test {
 protected:
  // The tree every test starts from. Tests compare whole listings with it: the root must list
  // exactly "data" and "empty", so another top-level entry here would break them.
  DirectoryServicesTest() {
    cluster_.AddMds(kMds);
    cluster_.Dir("/data", kMds);
    cluster_.File("/data/file", kMds);
    cluster_.Dir("/data/sub", kMds);
    cluster_.Dir("/empty", kMds);
  }

  // Publishes the description and points the API's works at the stand-in.
  void Publish(uid_t identity = 0) {
    // The identity is set last because assigning `works` overwrites whatever it held before.
    cluster_.Apply();
    api_.works = cluster_.Env();
    api_.works.identity = Identity(identity);
  }

  // Works for any response type that has a `result()` with a code and a text. It expects status OK
  // even for refusals, since those are told in the result. The whole response goes to `out` only
  // when the caller passes one, which ListDir needs for its entries.
  template <typename Response>
  Answer Call(const std::string& method, const std::string& json, Response* out = nullptr) {
    ApiReply reply = api_.Call(method, json);
    EXPECT_TRUE(reply.status.ok()) << method << " " << json << ": " << reply.status.error_message();
    Response response = reply.As<Response>();
    if (out) *out = response;
    return {response.result().error_code(), response.result().result()};
  }
  Answer ListDir(const std::string& json, PaskAgent::ListDirResponse* out = nullptr) {
    return Call<PaskAgent::ListDirResponse>("PaskAgent.ListDir/ListDir", json, out);
  }
  Answer MkDir(const std::string& json) { return Call<PaskAgent::MkDirResponse>("PaskAgent.MkDir/MkDir", json); }
  Answer RmDir(const std::string& json) { return Call<PaskAgent::RmDirResponse>("PaskAgent.RmDir/RmDir", json); }
  // The paths are pasted into the JSON without escaping, so they must not hold quotes or
  // backslashes.
  Answer Rename(const std::string& from, const std::string& to) {
    return Call<PaskAgent::RenameResponse>("PaskAgent.Rename/Rename",
                                           R"({"from_path":")" + from + R"(","to_path":")" + to + R"("})");
  }
  Answer Mkfs() { return Call<PaskAgent::MkfsResponse>("PaskAgent.Mkfs/Mkfs", "{}"); }

  // Joins type name and entry name, such as "RegularFile file", in the order of the response, so
  // one comparison of vectors checks types, names and order together.
  std::vector<std::string> Listed(const PaskAgent::ListDirResponse& response) {
    std::vector<std::string> out;
    for (const auto& info : response.listdir_info_list()) out.push_back(info.entry_types() + " " + info.entry_names());
    return out;
  }

  // The namespace requests the stand-in received, in order, as short texts.
  std::vector<std::string> Trace() {
    // Only the six message types below are turned into text; others, such as MkDirMsg or
    // RenameMsg, are passed over. Lists and rmdirs show the bare name of the directory, while
    // unlinks, qos and quota requests show the path.
    std::vector<std::string> out;
    for (const sim::SimRequestPtr& req : cluster_.cluster.Requests()) {
      if (const auto* m = req->As<ListDirFromOffsetMsg>()) {
        // The number after "@" is the cursor the request starts from: 0 for the first page, then
        // the cursor of the answer before.
        out.push_back("list " + m->entry_info.Get().file_name + " @" + std::to_string(m->server_offset));
      } else if (const auto* u = req->As<UnlinkFileMsg>()) {
        out.push_back("unlink " + u->file_event.path);
      } else if (const auto* r = req->As<RmDirMsg>()) {
        out.push_back("rmdir " + r->name);
      } else if (const auto* q = req->As<DeleteQosInfoMsg>()) {
        out.push_back("qos " + q->path);
      } else if (const auto* p = req->As<DeleteProjectQuotaInfoMsg>()) {
        out.push_back("quota " + p->path);
      } else if (const auto* t = req->As<S3TieringInfoMsg>()) {
        // Any operation other than the list is shown as a delete with its tiering id.
        out.push_back(t->op == S3TieringInfoMsg::kOpList ? "tiering list"
                                                         : "tiering delete " + std::to_string(t->tiering_id));
      }
    }
    return out;
  }
  // Counts since the cluster was set up or since the last ClearRecords; reading the records does
  // not empty them.
  size_t Sent(uint16_t type) { return cluster_.cluster.Requests(type).size(); }

  // Declared before `api_` and so destroyed after it, because `api_.works` is pointed at this
  // cluster.
  nstest::NamespaceCluster cluster_;
  ApiTestServer api_;
};

// --- ListDir

TEST_F(DirectoryServicesTest, ListDirNamesEachEntryWithItsTypeName) {
  cluster_.File("/data/bad\xFFname", kMds);
  // Added to the description directly because the Dir and File helpers take no type. Type 9 has no
  // name of its own and is listed as "Invalid", without ending the listing.
  cluster_.desc.entries.push_back({"/data/odd", 9, kMds, false});
  cluster_.desc.entries.push_back({"/data/sock", EntryInfo::kTypeSocket, kMds, false});
  Publish();
  PaskAgent::ListDirResponse response;
  Answer root = ListDir(R"({"path":"/"})", &response);
  EXPECT_EQ(root.code, 0u);
  EXPECT_EQ(root.text, "Listdir successfully. path=/");
  EXPECT_EQ(Listed(response), (std::vector<std::string>{"Directory data", "Directory empty"}));

  // The doubled and the trailing slash still lead to /data, but the answer repeats the path just
  // as it was sent.
  Answer data = ListDir(R"({"path":"//data/"})", &response);
  EXPECT_EQ(data.text, "Listdir successfully. path=//data/");
  // The name that is not UTF-8 is left out, the listing goes on.
  EXPECT_EQ(Listed(response), (std::vector<std::string>{"RegularFile file", "Directory sub", "Invalid odd",
                                                        "Socket sock"}));
}

TEST_F(DirectoryServicesTest, ListDirPagesFiftyEntriesAtATime) {
  cluster_.Dir("/p120", kMds);
  cluster_.Dir("/p100", kMds);
  // Starting at 1000 gives every name four digits, f1000 to f1119, so that sorting by name and by
  // number agree.
  for (int i = 0; i < 120; ++i) cluster_.File("/p120/f" + std::to_string(1000 + i), kMds);
  for (int i = 0; i < 100; ++i) cluster_.File("/p100/f" + std::to_string(1000 + i), kMds);
  Publish();
  struct Case {
    const char* path;
    size_t entries;
    // With 120 entries the pages hold 50, 50 and 20, and the short page ends the listing. With 100
    // entries the second page is full as well, so a third request from @101 has to come back empty
    // before the end is known.
    std::vector<std::string> pages;
  };
  // Each page goes on from the cursor the previous answer returned.
  for (const Case& c : {Case{"/p120", 120, {"list p120 @0", "list p120 @51", "list p120 @101"}},
                        Case{"/p100", 100, {"list p100 @0", "list p100 @51", "list p100 @101"}}}) {
    // Both cases share one cluster, so the records are emptied for the trace to hold this path's
    // pages alone.
    cluster_.cluster.ClearRecords();
    PaskAgent::ListDirResponse response;
    EXPECT_EQ(ListDir(std::string(R"({"path":")") + c.path + R"("})", &response).code, 0u) << c.path;
    EXPECT_EQ(static_cast<size_t>(response.listdir_info_list_size()), c.entries) << c.path;
    EXPECT_EQ(Trace(), c.pages) << c.path;
    EXPECT_EQ(response.listdir_info_list(0).entry_names(), "f1000");
    for (const auto& req : cluster_.cluster.Requests(ListDirFromOffsetMsg::kType)) {
      EXPECT_EQ(req->As<ListDirFromOffsetMsg>()->max_count, 50u);
      EXPECT_EQ(req->As<ListDirFromOffsetMsg>()->feature_flags, 0u);
    }
  }
}

TEST_F(DirectoryServicesTest, ListDirRefusals) {
  Publish();
  struct Case {
    std::string json;
    uint32_t code;
    std::string text;
  };
  // The single "/" lists the root in the test above, but "//" is refused as a path, as is the
  // empty one. The file gets through the path lookup and fails only when the server is asked to
  // list it.
  const std::vector<Case> cases = {
      {R"({"path":"//"})", 20, "Failed to init dir setting. path=//"},
      {R"({"path":""})", 20, "Failed to init dir setting. path="},
      {R"({"path":"/data","mounted":true})", 29, "Not support list dir mounted"},
      {R"({"path":"/nope"})", 20, "Failed to getentry and owner. path=/nope"},
      {R"({"path":"/data/file"})", 3, "Failed to listdir. path=/data/file"},
  };
  for (const Case& c : cases) {
    PaskAgent::ListDirResponse response;
    Answer got = ListDir(c.json, &response);
    EXPECT_EQ(got.code, c.code) << c.json;
    EXPECT_EQ(got.text, c.text) << c.json;
    EXPECT_EQ(response.listdir_info_list_size(), 0) << c.json;
  }
  // The log gives the reason that the answer leaves out: the path check's own line for "//", and
  // the server's NotDir for the file.
  EXPECT_NE(api_.Log().find("Invalid path specified. path=//"), std::string::npos);
  EXPECT_NE(api_.Log().find("Failed to get ListDirFromOffsetRespMsg result. err=NotDir"), std::string::npos);

  // Changed in place after Publish, and in force from the next call on. /data exists and can be
  // listed, so only the identity can cause this refusal.
  api_.works.identity = Identity(1000);
  Answer not_root = ListDir(R"({"path":"/data"})");
  EXPECT_EQ(not_root.code, 20u);
  EXPECT_EQ(not_root.text, "Failed to listdir without root privileges");
}

// --- MkDir

TEST_F(DirectoryServicesTest, MkDirSendsTheModeOwnersAndEvent) {
  Publish();
  Answer made = MkDir(R"({"path":"/data/new","access_mode":"1777","uid":7,"gid":8})");
  EXPECT_EQ(made.code, 0u);
  EXPECT_EQ(made.text, "Make dir successfully.");
  ASSERT_TRUE(cluster_.names.Entry("/data/new"));
  // The blank before 11 does not keep the node id from being read: the list sent further down
  // holds exactly 11.
  Answer folded = MkDir(R"({"path":"/empty/cf","access_mode":"755","casefold":true,"prefer_mds":" 11"})");
  EXPECT_EQ(folded.code, 0u);

  auto sent = cluster_.cluster.Requests(MkDirMsg::kType);
  ASSERT_EQ(sent.size(), 2u);
  const auto* first = sent[0]->As<MkDirMsg>();
  // The mode is read as octal text and cut to the permission bits: 01777 keeps 0777, loses the
  // sticky bit, and gains the directory type 040000, which makes 040777.
  EXPECT_EQ(first->mode, 040777);
  EXPECT_EQ(first->uid, 7u);
  EXPECT_EQ(first->gid, 8u);
  EXPECT_EQ(first->feature_flags, 0x44);
  EXPECT_EQ(first->name.Str(), "new");
  EXPECT_EQ(first->parent_info.Get(), *cluster_.names.Entry("/data"));
  EXPECT_EQ(first->file_event.type, FileEvent::kMkDir);
  EXPECT_EQ(first->file_event.path, "/data/new");
  EXPECT_TRUE(first->preferred_nodes.Items().empty());
  const auto* second = sent[1]->As<MkDirMsg>();
  EXPECT_EQ(second->mode, 040755);
  // 0x44 from the first request plus the bit 0x20; this is the request that also asks for casefold
  // and names a preferred node.
  EXPECT_EQ(second->feature_flags, 0x64);
  EXPECT_TRUE(second->casefold);
  EXPECT_EQ(second->preferred_nodes.Items(), (std::list<uint16_t>{11}));
}

TEST_F(DirectoryServicesTest, MkDirRefusals) {
  Publish();
  struct Case {
    std::string json;
    uint32_t code;
    std::string text;
  };
  // Only /data/sub gets as far as the server, which answers 7. The others stop earlier: at the
  // preferred node, at the check of the path, or at the lookup of the parent, which for /nope/x
  // does not exist.
  const std::vector<Case> cases = {
      {R"({"path":"/data/x","prefer_mds":"abc"})", 20, "Failed to mkdir, unknow group or node"},
      {R"({"path":"/data/sub"})", 7, "Node encountered an error. err=AlreadyExist"},
      {R"({"path":"/"})", 20, "Failed to check mkdir parameters"},
      {R"({"path":""})", 20, "Failed to check mkdir parameters"},
      {R"({"path":"/nope/x"})", 1, "Failed to GetEntryAndOwnerFromPath. path=/nope/x"},
  };
  for (const Case& c : cases) {
    Answer got = MkDir(c.json);
    EXPECT_EQ(got.code, c.code) << c.json;
    EXPECT_EQ(got.text, c.text) << c.json;
  }
  // Only the existing directory reached the server.
  EXPECT_EQ(Sent(MkDirMsg::kType), 1u);
  // "abc" is no number and ends up as node 0, which is not a known node, hence the refusal for an
  // unknown node.
  EXPECT_NE(api_.Log().find("Unknown node. node=0"), std::string::npos);

  // /data/y would be a valid new directory. The count of one MkDirMsg stays as it was, so the
  // privilege check comes before any request to make it.
  api_.works.identity = Identity(1000);
  Answer not_root = MkDir(R"({"path":"/data/y"})");
  EXPECT_EQ(not_root.code, 24u);
  EXPECT_EQ(not_root.text, "Failed to mkdir, requires root privileges");
  EXPECT_EQ(Sent(MkDirMsg::kType), 1u);
}

TEST_F(DirectoryServicesTest, MkDirOnAClientMountNamesTheFileSystemPathInItsEvent) {
  Publish();
  MountTree tree;
  // "mnt" stands for the mount point, so mnt/data is the file system's /data. The new directory
  // itself is not created in this tree.
  tree.Dir("mnt/data");
  FakeClientMountPort port;
  // `works` keeps the address of a local variable, so calls through it are valid only while this
  // test body runs.
  api_.works.client_mount.port = &port;
  api_.works.client_mount.mounts_file = tree.Table({MountTree::Line("/", tree.At("mnt"))});
  // The parent's entry as the client mount reports it: owner, then the id.
  const std::string data_id = cluster_.names.Entry("/data")->entry_id;
  // The bytes that matter in the reply: the owner's id in the first four, and the entry id from
  // byte 31 on. The id may take up to 68 - 31 = 37 bytes; the rest stays zero.
  std::vector<uint8_t> reply(68, 0);
  std::memcpy(reply.data(), &kMds, 4);
  std::memcpy(reply.data() + 31, data_id.data(), data_id.size());
  // The answer is registered for the parent, mnt/data, because the directory to be made does not
  // exist yet and can't be asked about.
  port.Answer(tree.At("mnt/data"), kLormIocGetEntryInfo, reply);

  Answer made = MkDir(R"({"use_absolute_path":true,"path":")" + tree.At("mnt/data/new") + R"("})");
  EXPECT_EQ(made.text, "Make dir successfully.");
  auto sent = cluster_.cluster.Requests(MkDirMsg::kType);
  ASSERT_EQ(sent.size(), 1u);
  // The request named an absolute path under the mount point, but the event has to carry the path
  // as the file system knows it, without that prefix.
  EXPECT_EQ(sent[0]->As<MkDirMsg>()->file_event.path, "/data/new");
  EXPECT_TRUE(cluster_.names.Entry("/data/new"));
}

// --- RmDir

TEST_F(DirectoryServicesTest, RmDirRemovesEmptyDirectoriesInOrderAfterTheirCleanups) {
  cluster_.Dir("/e2", kMds);
  Publish();
  Answer removed = RmDir(R"({"path":["/empty","/e2"]})");
  EXPECT_EQ(removed.code, 0u);
  EXPECT_EQ(removed.text, "RmDir successfully.");
  // Each directory goes through the same five steps: a listing that shows it is empty, the qos and
  // quota clean-ups, a look for tierings, and the rmdir last. The second path starts only when the
  // first is done.
  EXPECT_EQ(Trace(), (std::vector<std::string>{"list empty @0", "qos /empty", "quota /empty", "tiering list",
                                               "rmdir empty", "list e2 @0", "qos /e2", "quota /e2", "tiering list",
                                               "rmdir e2"}));
  EXPECT_FALSE(cluster_.names.Entry("/empty"));
  EXPECT_FALSE(cluster_.names.Entry("/e2"));
  // The clean-ups address the directory by the parts of its entry id.
  const auto* qos = cluster_.cluster.Requests(DeleteQosInfoMsg::kType)[0]->As<DeleteQosInfoMsg>();
  EXPECT_EQ(qos->mode, 0);
  EXPECT_EQ(qos->feature_flags, 0);
  EXPECT_EQ(qos->nid, kMds);
  EXPECT_EQ(qos->time, 0x5F000000u);
  EXPECT_NE(qos->cnt, 0u);
}

TEST_F(DirectoryServicesTest, RmDirWithoutRecursionKeepsANonEmptyDirectoryAndItsRecords) {
  Publish();
  Answer refused = RmDir(R"({"path":["/empty","/data","/e-never"]})");
  EXPECT_EQ(refused.code, 13u);
  EXPECT_EQ(refused.text, "Failed to remove dir err=NotEmpty");
  // The first path is gone; the second was listed for one entry and left
  // with its records; the third was never looked at.
  EXPECT_FALSE(cluster_.names.Entry("/empty"));
  EXPECT_TRUE(cluster_.names.Entry("/data"));
  // A trace that ends with the listing of /data shows two things at once: no clean-up was sent for
  // it, and the third path caused no request.
  const std::vector<std::string> trace = Trace();
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(trace.back(), "list data @0");
  // This one request belongs to /empty. Were the clean-ups sent before the check for entries,
  // /data would lose its records and still stay in place.
  EXPECT_EQ(Sent(DeleteQosInfoMsg::kType), 1u);
  EXPECT_EQ(cluster_.cluster.Requests(ListDirFromOffsetMsg::kType).back()->As<ListDirFromOffsetMsg>()->max_count, 1u);
}

TEST_F(DirectoryServicesTest, RmDirRefusals) {
  Publish();
  struct Case {
    std::string json;
    uint32_t code;
    std::string text;
  };
  // The codes show where a removal stopped: 20 for a request refused by its own checks, 8 for a
  // path that was not found, 12 for a file that the server would not list as a directory.
  const std::vector<Case> cases = {
      {R"({"path":[]})", 20, "Failed to rm dir for path not specified."},
      {R"({"path":["/"]})", 20, "Failed to init dir settings, path=/"},
      {R"({"path":["///"]})", 20, "Failed to init dir settings, path=///"},
      {R"({"path":["/nope"]})", 8, "Failed get entry from path=/nope use_parent=false err=DontExist"},
      {R"({"path":["/data/file"],"remove_recursively":true})", 12, "Failed to list dir=file err=NotDir"},
  };
  for (const Case& c : cases) {
    Answer got = RmDir(c.json);
    EXPECT_EQ(got.code, c.code) << c.json;
    EXPECT_EQ(got.text, c.text) << c.json;
  }
  // Counted over the whole table: no row, not even the recursive one on a file, got as far as
  // asking for a removal.
  EXPECT_EQ(Sent(RmDirMsg::kType), 0u);
  EXPECT_TRUE(cluster_.names.Entry("/data/file"));

  api_.works.identity = Identity(1000);
  Answer not_root = RmDir(R"({"path":["/empty"]})");
  EXPECT_EQ(not_root.code, 24u);
  EXPECT_EQ(not_root.text, "Failed to rmdir, root privileges required.");
  EXPECT_TRUE(cluster_.names.Entry("/empty"));
}

// Operators find a removal's lines by the function they name: the request
// body's "Process", the path check's own, and the path lookup's.
TEST_F(DirectoryServicesTest, RmDirLinesNameTheirFunction) {
  Publish();
  struct Case {
    std::string json;
    uid_t uid;
    std::vector<std::pair<std::string, std::string>> lines;  // text, function
  };
  // Both missing paths log the same lookup line, but the line from "Process" differs: /nope, right
  // below the root, says use_parent=false, and the deeper /nowhere/d says use_parent=true.
  const std::vector<Case> cases = {
      {R"({"path":[]})", 0, {{"Failed to rm dir for path not specified", "Process"}}},
      {R"({"path":["/"]})",
       0,
       {{"Incoming rpc request rm dir=/", "Process"},
        {"Invalid path specified. path=/", "InitDirSettings"},
        {"Failed to init dir settings. path=/, use_absolute_path=false", "Process"}}},
      {R"({"path":["/nope"]})",
       0,
       {{"Failed to find mds for the path=/nope, err=DontExist", "GetEntryAndOwnerFromPath"},
        {"Failed get entry from path=/nope use_parent=false err=DontExist", "Process"}}},
      {R"({"path":["/nowhere/d"]})",
       0,
       {{"Failed to find mds for the path=/nowhere/d, err=DontExist", "GetEntryAndOwnerFromPath"},
        {"Failed get entry from path=/nowhere/d use_parent=true err=DontExist", "Process"}}},
      {R"({"path":["/empty"]})", 1000, {{"Failed to check root privileges. Rmdir requires root privileges", "Process"}}},
      {R"({"path":["/empty"]})", 0, {{"Rmdir operation successfully", "Process"}}},
  };
  // The log is kept from row to row, and each text must be on exactly one line when its row is
  // checked. A text that is the start of a longer one, such as "rm dir=/", therefore has to come
  // before the rows with longer paths.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    api_.works.identity = Identity(c.uid);
    (void)RmDir(c.json);
    for (const auto& [text, function] : c.lines) {
      const std::vector<std::string> lines = LogLinesWith(api_.Log(), text);
      ASSERT_EQ(lines.size(), 1u) << text;
      EXPECT_EQ(LogLineFunction(lines.front()), function) << lines.front();
    }
  }
}

TEST_F(DirectoryServicesTest, RecursiveRmDirEmptiesEachSubdirectoryBeforeTheNextEntry) {
  cluster_.Dir("/data/t", kMds);
  cluster_.File("/data/t/a", kMds);
  cluster_.Dir("/data/t/b", kMds);
  cluster_.File("/data/t/b/c", kMds);
  cluster_.File("/data/t/z", kMds);
  Publish();
  // The tree's own tiering goes with it; a record of id 0 is never deleted.
  S3TieringCfg own;
  own.tid = 3;
  // A tiering record belongs to a directory through its entry id, so the ids are taken from the
  // published tree.
  own.eid = cluster_.names.Entry("/data/t")->entry_id;
  own.path = "/data/t";
  S3TieringCfg unset;
  unset.tid = 0;
  unset.eid = cluster_.names.Entry("/data/t/b")->entry_id;
  cluster_.state.tiering().Seed({}, {own, unset});

  Answer removed = RmDir(R"({"path":["/data/t"],"remove_recursively":true})");
  EXPECT_EQ(removed.code, 0u) << removed.text;
  EXPECT_EQ(removed.text, "RmDir successfully.");
  // The walk goes depth first: "a" is unlinked, then "b" is emptied, cleaned up and removed, and
  // only then comes "z". A directory's own clean-ups wait until its entries are gone. The look for
  // tierings at "b" finds only the record of id 0 and so leads to no delete; the one at "t" finds
  // id 3 and deletes it.
  EXPECT_EQ(Trace(), (std::vector<std::string>{"list t @0", "unlink /data/t/a", "list b @0", "unlink /data/t/b/c",
                                               "qos /data/t/b", "quota /data/t/b", "tiering list", "rmdir b",
                                               "unlink /data/t/z", "qos /data/t", "quota /data/t", "tiering list",
                                               "tiering delete 3", "rmdir t"}));
  EXPECT_FALSE(cluster_.names.Entry("/data/t"));
  EXPECT_EQ(cluster_.state.tiering().Tierings().count(3), 0u);
  for (const auto& req : cluster_.cluster.Requests(UnlinkFileMsg::kType)) {
    const auto* unlink = req->As<UnlinkFileMsg>();
    EXPECT_EQ(unlink->feature_flags, 0x11);
    EXPECT_EQ(unlink->file_event.type, FileEvent::kUnlink);
    // An unlink concerns a single path. Compare the rename event, which has a target as well.
    EXPECT_FALSE(unlink->file_event.has_target);
  }
  for (const auto& req : cluster_.cluster.Requests(ListDirFromOffsetMsg::kType))
    EXPECT_EQ(req->As<ListDirFromOffsetMsg>()->feature_flags, ListDirFromOffsetMsg::kWithOwners);
}

TEST_F(DirectoryServicesTest, RecursiveRmDirListsPageByPageWhileItRemoves) {
  // 120 files take pages of 50, 50 and 20; 50 files a full page and an
  // empty one.
  cluster_.Dir("/data/w", kMds);
  cluster_.Dir("/data/v", kMds);
  // Three digits in every name, f100 to f219, keep the order by name the same as the order by
  // number.
  for (int i = 0; i < 120; ++i) cluster_.File("/data/w/f" + std::to_string(100 + i), kMds);
  for (int i = 0; i < 50; ++i) cluster_.File("/data/v/f" + std::to_string(100 + i), kMds);
  Publish();
  EXPECT_EQ(RmDir(R"({"path":["/data/w","/data/v"],"remove_recursively":true})").text, "RmDir successfully.");
  EXPECT_FALSE(cluster_.names.Entry("/data/w"));
  EXPECT_FALSE(cluster_.names.Entry("/data/v"));
  std::vector<std::string> lists;
  for (const std::string& line : Trace())
    if (line.starts_with("list")) lists.push_back(line);
  // The cursor goes on to 51 and 101 although the files of the earlier pages are removed by this
  // same call. It must not be taken for a count into what is left: after 50 removals, that would
  // skip the next 50 files and leave the directory not empty.
  EXPECT_EQ(lists, (std::vector<std::string>{"list w @0", "list w @51", "list w @101", "list v @0", "list v @51"}));
  // 120 files from /data/w and 50 from /data/v, each unlinked exactly once.
  EXPECT_EQ(Sent(UnlinkFileMsg::kType), 170u);
}

TEST_F(DirectoryServicesTest, RecursiveRmDirFailureLeavesWhatWasRemoved) {
  cluster_.Dir("/data/w", kMds);
  for (const char* name : {"a", "b", "c"}) cluster_.File(std::string("/data/w/") + name, kMds);
  Publish();
  // The server refuses the second unlink, after "a" went.
  int calls = 0;
  auto& names = cluster_.names;
  // Replaces the server's answer to unlinks. The second call reports InUse without touching the
  // names, so "b" stays; every other call removes the entry for real. The lambda holds references
  // to locals of this test, so it must not be called after the body ends.
  cluster_.cluster.SetHandler(UnlinkFileMsg::kType, [&names, &calls](const sim::SimRequest& req) -> std::unique_ptr<NetMessage> {
    const auto* ask = req.As<UnlinkFileMsg>();
    auto resp = std::make_unique<UnlinkFileRespMsg>();
    resp->int_value = ++calls == 2 ? LormErr_InUse
                                   : names.Remove(*names.ServerOf(req), ask->parent_info.Get().entry_id, ask->name,
                                                  false);
    return resp;
  });
  Answer failed = RmDir(R"({"path":["/data/w"],"remove_recursively":true})");
  // The server's error is passed on as the answer's code, unlike the refusals made by the
  // service's own checks, which have codes of their own.
  EXPECT_EQ(failed.code, static_cast<uint32_t>(LormErr_InUse));
  EXPECT_EQ(failed.text, "Failed to remove file err=InUse");
  EXPECT_FALSE(cluster_.names.Entry("/data/w/a"));
  EXPECT_TRUE(cluster_.names.Entry("/data/w/b"));
  EXPECT_TRUE(cluster_.names.Entry("/data/w/c"));
  // The directory is kept too. An error on one entry ends the walk at once, so "c" is not tried
  // and no rmdir follows.
  EXPECT_EQ(Sent(RmDirMsg::kType), 0u);
}

TEST_F(DirectoryServicesTest, RecursiveRmDirDepthLimits) {
  // A chain of 2049 directories below /deep.
  std::string path = "/deep";
  cluster_.Dir(path, kMds);
  // `path` grows with each level and ends as the deepest directory, the one the refusal has to
  // name below.
  for (int level = 1; level <= 2049; ++level) {
    path += "/l";
    cluster_.Dir(path, kMds);
  }
  Publish();
  Answer too_deep = RmDir(R"({"path":["/deep"],"remove_recursively":true})");
  EXPECT_EQ(too_deep.code, 20u);
  EXPECT_EQ(too_deep.text, "The path is too deepth. path=" + path);
  // Directories are removed from the bottom up, so a limit met on the way down leaves the whole
  // chain in place.
  EXPECT_EQ(Sent(RmDirMsg::kType), 0u);
  // /deep itself and the levels 1 to 2048 are listed, 2049 in all. Level 2049 is found in the last
  // listing and refused before it is listed itself.
  EXPECT_EQ(Sent(ListDirFromOffsetMsg::kType), 2049u);

  // Below /deep/l the chain is 2048 deep: removed, with the clean-ups for
  // the requested directory and the 16 levels below it only.
  cluster_.cluster.ClearRecords();
  Answer removed = RmDir(R"({"path":["/deep/l"],"remove_recursively":true})");
  EXPECT_EQ(removed.text, "RmDir successfully.");
  // /deep/l and the 2048 directories below it. The limit therefore allows exactly 2048 levels
  // under the requested directory, and one more is refused as above.
  EXPECT_EQ(Sent(RmDirMsg::kType), 2049u);
  // The requested directory plus 16 levels. The other 2049 - 17 = 2032 directories are removed
  // without a qos or quota request.
  EXPECT_EQ(Sent(DeleteQosInfoMsg::kType), 17u);
  EXPECT_EQ(Sent(DeleteProjectQuotaInfoMsg::kType), 17u);
  EXPECT_FALSE(cluster_.names.Entry("/deep/l"));
  EXPECT_TRUE(cluster_.names.Entry("/deep"));
}

// --- Rename

TEST_F(DirectoryServicesTest, RenameSendsBothParentsAndTheEvent) {
  Publish();
  // The first rename moves a file to another directory, the second gives a directory a new name in
  // the same parent. Together they cover both entry types and both relations between the parents.
  Answer moved = Rename("/data/file", "/empty/moved");
  EXPECT_EQ(moved.code, 0u);
  EXPECT_EQ(moved.text, "Rename successfully");
  Answer renamed = Rename("/data/sub", "/data/sub2");
  EXPECT_EQ(renamed.code, 0u);
  EXPECT_TRUE(cluster_.names.Entry("/empty/moved"));
  EXPECT_TRUE(cluster_.names.Entry("/data/sub2"));
  EXPECT_FALSE(cluster_.names.Entry("/data/file"));

  auto sent = cluster_.cluster.Requests(RenameMsg::kType);
  ASSERT_EQ(sent.size(), 2u);
  const auto* across = sent[0]->As<RenameMsg>();
  EXPECT_EQ(across->feature_flags, 0x21);
  EXPECT_EQ(across->entry_type, EntryInfo::kTypeRegular);
  // The message carries the entries of the two parent directories and, apart from them, the bare
  // old and new names; the full paths are found only in the event.
  EXPECT_EQ(across->from_info.Get(), *cluster_.names.Entry("/data"));
  EXPECT_EQ(across->to_info.Get(), *cluster_.names.Entry("/empty"));
  EXPECT_EQ(across->old_name, "file");
  EXPECT_EQ(across->new_name, "moved");
  EXPECT_EQ(across->file_event.type, FileEvent::kRename);
  // In the event the new path comes first and the old one is the target, which is the reverse of
  // the order in the request.
  EXPECT_EQ(across->file_event.path, "/empty/moved");
  EXPECT_TRUE(across->file_event.has_target);
  EXPECT_EQ(across->file_event.target_path, "/data/file");
  const auto* within = sent[1]->As<RenameMsg>();
  EXPECT_EQ(within->entry_type, EntryInfo::kTypeDirectory);
  // For a rename inside one directory both parent fields hold the same entry; neither is left
  // empty.
  EXPECT_EQ(within->from_info.Get(), within->to_info.Get());
}

TEST_F(DirectoryServicesTest, RenameFailuresAnswerOneTextAndTellTheReasonOnStandardError) {
  Publish();
  struct Case {
    const char* from;
    const char* to;
    // 0 leaves the server's answer as it is; another value is scripted as its result for the
    // RenameMsg.
    int32_t server_result;
    const char* reason;
    const char* lookup_line;  // the lookup's own WARN line, when a lookup failed
  };
  // For /nowhere/f both the parent and the entry are missing, and the reason names the parent, so
  // the source's parent is looked up before the source itself. The missing paths all differ,
  // because each lookup line must occur exactly once in a log that is kept over the rows.
  for (const Case& c :
       {Case{"/data/none", "/data/x", 0, "Get from Entry Info failed",
             "Failed to find mds for the path=/data/none, err=DontExist"},
        Case{"/data/file", "/nowhere/x", 0, "Get to Parent Info failed",
             "Failed to find mds for the path=/nowhere/x, err=DontExist"},
        Case{"/data/file", "/empty/sub", LormErr_AlreadyExist, "Node encountered an error: AlreadyExist", ""},
        Case{"/nowhere/f", "/data/x", 0, "Get from Parent Info failed",
             "Failed to find mds for the path=/nowhere/f, err=DontExist"}}) {
    if (c.server_result) cluster_.names.results().Set(RenameMsg::kType, sim::SimResultScript::kAnyOp, c.server_result, 1);
    // Starts right before the call and is collected right after it, ahead of any check. A capture
    // left open would make the next row's capture fail, as only one can run at a time.
    testing::internal::CaptureStderr();
    Answer got = Rename(c.from, c.to);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(got.code, 1u) << c.reason;
    EXPECT_EQ(got.text, "Rename Failed, please check path") << c.reason;
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    // An empty line means that all lookups worked and the refusal came from the server, so there
    // is no lookup line to search for.
    if (*c.lookup_line) {
      const std::vector<std::string> lines = LogLinesWith(api_.Log(), c.lookup_line);
      ASSERT_EQ(lines.size(), 1u) << c.reason;
      EXPECT_EQ(LogLineFunction(lines.front()), "GetEntryAndOwnerFromPath") << lines.front();
    }
  }
  // /data/file was the source in two of the failed renames and is still in its place.
  EXPECT_TRUE(cluster_.names.Entry("/data/file"));
}

// --- Mkfs

TEST_F(DirectoryServicesTest, MkfsAsksTheRootNodeOnce) {
  Publish();
  Answer made = Mkfs();
  EXPECT_EQ(made.code, 0u);
  EXPECT_EQ(made.text, "Mk file system successfully");
  auto sent = cluster_.cluster.Requests(MakeFileSystemMsg::kType);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]->As<MakeFileSystemMsg>()->mkfs_param, 2);
  EXPECT_FALSE(sent[0]->As<MakeFileSystemMsg>()->mkfs_flag);

  // Asked from the cluster and not written out, so that the expected text follows however the node
  // describes itself.
  const std::string node = cluster_.meta.RefNode(kMds)->ToStr();
  struct Case {
    int32_t server;
    uint32_t code;
    std::string text;
  };
  // Both server errors come back as the answer's code, but the text differs: 29 has a sentence of
  // its own, while 1 gets the general one with the node and the name of the error.
  for (const Case& c : {Case{29, 29, "kernel >= 5.2 && mds with casefold ext4 is required."},
                        Case{1, 1, "Operation failed on server=" + node + ", err=InternalError"}}) {
    cluster_.names.results().Set(MakeFileSystemMsg::kType, sim::SimResultScript::kAnyOp, c.server, 1);
    Answer got = Mkfs();
    EXPECT_EQ(got.code, c.code);
    EXPECT_EQ(got.text, c.text);
  }

  api_.works.identity = Identity(1000);
  Answer not_root = Mkfs();
  EXPECT_EQ(not_root.code, 24u);
  EXPECT_EQ(not_root.text, "Failed to mkfs, requires root privileges.");

  // Root again, since the privilege refusal would otherwise answer first and hide the one for a
  // file system already made.
  api_.works.identity = Identity(0);
  // It is the known root node that makes the next call answer "already done". The successful Mkfs
  // above did not bring this about, as the two calls after it still reached the server.
  ASSERT_TRUE(cluster_.meta.SetRootNodeID(kMds, true, true));
  Answer done = Mkfs();
  EXPECT_EQ(done.code, 20u);
  EXPECT_EQ(done.text, "Mk file system already done.");
  // One success and two scripted failures. Neither the call without root privileges nor the one
  // for an existing file system sent a message.
  EXPECT_EQ(Sent(MakeFileSystemMsg::kType), 3u);
}

}  // namespace
}  // namespace directory_services_test
