#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/AgentLimits.h"
#include "net/messages/nsquery/OwnerLookupMsgs.h"
#include "quota/QuotaCluster.h"
#include "quota/SetProjectIDHandler.h"

namespace set_project_id_handler_test {
namespace {

using quotatest::Answer;
using quotatest::QuotaCluster;
using quotatest::Request;
using quotatest::ThreadsNamed;

constexpr uint32_t kAdd = AddOrUpdateProjectQuotaWork::kOpAdd;
constexpr const char* kAdded = "Add project quota successfully.";
constexpr const char* kCommFailed = "Failed to operate quota, communicate with server failed";
// The kernel keeps 15 characters of "projectquotastat0".
constexpr const char* kSetterName = "projectquotasta";

Request Recursive(const std::string& path = "q") {
  Request request{kAdd, path};
  request.recursive = true;
  return request;
}

std::map<std::string, int> StampsByName(const std::vector<sim::SimStamp>& stamps) {
  std::map<std::string, int> count;
  for (const sim::SimStamp& stamp : stamps) ++count[stamp.name];
  return count;
}

TEST(SetProjectIDHandlerTest, RecursiveAddStampsTheTreeDepthFirstAndSkipsSubQuotas) {
  QuotaCluster c;
  c.ns.Dir("/q", 1);
  c.ns.File("/q/f1", 1);
  c.ns.File("/q/f2", 1);
  c.ns.Dir("/q/d1", 1);
  c.ns.File("/q/d1/g1", 1);
  c.ns.Dir("/q/d1/e", 1);
  c.ns.Dir("/q/d2", 1);
  c.ns.File("/q/d2/h1", 1);
  c.ns.Dir("/q/d2/h2", 1);
  c.ns.Dir("/q/d3", 1);
  c.ns.File("/q/d3/k1", 1);
  c.ns.desc.quota_dirs = {{"/q/d2", 50}};
  c.ns.Apply();

  Answer answer = c.Run(Recursive());
  ASSERT_EQ(answer.err, LormErr_OK) << answer.text;
  EXPECT_EQ(answer.text, kAdded);

  std::vector<sim::SimQuotaWrite> writes = c.quota.Writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].op_type, ProjectQuotaOpType::kAdd);
  EXPECT_EQ(writes[0].op_status, OpStatus::kProcessing);
  EXPECT_EQ(writes[1].op_type, ProjectQuotaOpType::kAdd);
  EXPECT_EQ(writes[1].op_status, OpStatus::kFinished);
  EXPECT_TRUE(writes[0].recursive);
  const uint64_t quota_id = c.RecordOf("/q")->quota_id;
  ASSERT_NE(quota_id, 0u);

  const std::map<std::string, std::string> parent_of = {{"q", ""},       {"f1", "/q"},   {"f2", "/q"}, {"d1", "/q"},
                                                        {"g1", "/q/d1"}, {"e", "/q/d1"}, {"d3", "/q"}, {"k1", "/q/d3"}};
  std::vector<sim::SimStamp> stamps = c.quota.Stamps();
  std::vector<std::string> dir_order;
  std::set<std::string> names;
  for (const sim::SimStamp& stamp : stamps) {
    SCOPED_TRACE(stamp.name);
    names.insert(stamp.name);
    ASSERT_TRUE(parent_of.count(stamp.name));
    const std::string path = (stamp.name == "q" ? "" : parent_of.at(stamp.name)) + "/" + stamp.name;
    EXPECT_EQ(stamp.entry_id, c.ns.names.Entry(path)->entry_id);
    EXPECT_EQ(stamp.project_id, quota_id);
    EXPECT_EQ(stamp.old_project_id, 0u);
    if (stamp.entry_type == EntryInfo::kTypeDirectory) {
      // A directory carries its own entry.
      EXPECT_EQ(stamp.carried_entry_id, stamp.entry_id);
      dir_order.push_back(stamp.name);
    } else {
      // Any other entry carries the directory that holds it.
      EXPECT_EQ(stamp.carried_entry_id, c.ns.names.Entry(parent_of.at(stamp.name))->entry_id);
    }
  }
  EXPECT_EQ(names.size(), parent_of.size());
  EXPECT_EQ(stamps.size(), parent_of.size());
  EXPECT_EQ(dir_order, (std::vector<std::string>{"q", "d1", "e", "d3"}));
  EXPECT_EQ(c.RecordOf("/q")->op_status, OpStatus::kFinished);
  EXPECT_EQ(ThreadsNamed(kSetterName), 0);
}

TEST(SetProjectIDHandlerTest, FullFilePageAsksForTheNextOne) {
  QuotaCluster c;
  c.ns.Dir("/q", 1);
  for (int i = 0; i < 500; ++i) c.ns.File("/q/f" + std::to_string(i), 1);
  c.ns.Apply();
  Answer answer = c.Run(Recursive());
  ASSERT_EQ(answer.err, LormErr_OK) << answer.text;
  int file_pages = 0;
  int dir_pages = 0;
  for (const sim::SimRequestPtr& req : c.ns.cluster.Requests(ListDirFromOffsetMsg::kType)) {
    const auto* ask = req->As<ListDirFromOffsetMsg>();
    if (!(ask->feature_flags & ListDirFromOffsetMsg::kWithFilter)) continue;
    if (ask->filter_flag) {
      ++file_pages;
      EXPECT_EQ(ask->max_count, 500u);
    } else {
      ++dir_pages;
      EXPECT_EQ(ask->max_count, 50u);
    }
  }
  EXPECT_EQ(file_pages, 2);
  EXPECT_EQ(dir_pages, 1);
  EXPECT_EQ(c.quota.Stamps().size(), 501u);
}

TEST(SetProjectIDHandlerTest, EightSettersAreInFlightOnlyDuringTheWalk) {
  QuotaCluster c;
  c.ns.Dir("/q", 1);
  for (int i = 0; i < 40; ++i) c.ns.File("/q/f" + std::to_string(i), 1);
  c.ns.Apply();
  c.quota.SetDelay(SetProjectIDMsg::kType, std::chrono::milliseconds(20));
  std::mutex mutex;
  std::condition_variable cv;
  bool opened = false;
  std::atomic<int> setters_seen{0};
  // The first requests wait until eight are in flight at once, so that the
  // count does not depend on how fast the setters are scheduled.
  c.quota.SetFileHook([&](const SetProjectIDMsg&) {
    std::unique_lock lock(mutex);
    cv.notify_all();
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return opened || c.quota.FilesInFlight() >= 8; });
    opened = true;
    setters_seen = std::max(setters_seen.load(), ThreadsNamed(kSetterName));
    cv.notify_all();
  });
  EXPECT_EQ(ThreadsNamed(kSetterName), 0);
  Answer answer = c.Run(Recursive());
  ASSERT_EQ(answer.err, LormErr_OK) << answer.text;
  EXPECT_EQ(c.quota.MaxFilesInFlight(), 8);
  EXPECT_EQ(setters_seen.load(), 8);
  EXPECT_EQ(ThreadsNamed(kSetterName), 0);
  EXPECT_EQ(c.quota.Stamps().size(), 41u);
}

// The request form of the add whose setters look at the slot on their own
// only long after everything the test waits for: an entry then goes out only
// on a setter that was woken for it.
class WakeOnlyAdd : public AddOrUpdateProjectQuotaWork {
 public:
  using AddOrUpdateProjectQuotaWork::AddOrUpdateProjectQuotaWork;

 protected:
  std::unique_ptr<SetProjectIDHandler> MakeHandler(unsigned long index) override {
    return std::make_unique<SetProjectIDHandler>(this, index, 10 * kCallLimit);
  }
};

// The walker wakes one setter for a page, and each setter that leaves
// entries behind wakes the next: all of a page's entries, up to eight, are
// in flight together without any setter looking on its own. The
// sub-directory keeps the walker in the walk, away from the join, which
// wakes setters of its own.
TEST(SetProjectIDHandlerTest, APageGoesOutOnAsManySettersAsItHasEntries) {
  for (int files : {2, 5, 8, 12}) {
    SCOPED_TRACE(files);
    const int together = std::min(files, 8);
    QuotaCluster c;
    c.ns.Dir("/q", 1);
    for (int i = 0; i < files; ++i) c.ns.File("/q/f" + std::to_string(i), 1);
    c.ns.Dir("/q/z", 1);
    c.ns.Apply();
    std::mutex mutex;
    std::condition_variable cv;
    bool opened = false;
    // Each exchange is held until the page's share is in flight; a broken
    // chain of wakes leaves it short until the limit.
    c.quota.SetFileHook([&](const SetProjectIDMsg&) {
      std::unique_lock lock(mutex);
      cv.notify_all();
      cv.wait_for(lock, kCallLimit, [&] { return opened || c.quota.FilesInFlight() >= together; });
      opened = true;
      cv.notify_all();
    });
    Answer answer = c.Run<WakeOnlyAdd>(Recursive());
    ASSERT_EQ(answer.err, LormErr_OK) << answer.text;
    ASSERT_EQ(c.quota.MaxFilesInFlight(), together);
    EXPECT_EQ(c.quota.Stamps().size(), static_cast<size_t>(files) + 2);
  }
}

TEST(SetProjectIDHandlerTest, NonRecursiveAddStampsOnlyTheDirectoryWithoutSetters) {
  QuotaCluster c;
  c.ns.Dir("/q", 1);
  c.ns.Apply();
  int setters_seen = -1;
  c.ns.cluster.SetHandler(SetProjectIDMsg::kType, [&](const sim::SimRequest& req) {
    setters_seen = ThreadsNamed(kSetterName);
    return c.quota.Stamp(req);
  });
  Answer answer = c.Run({kAdd, "q"});
  ASSERT_EQ(answer.err, LormErr_OK) << answer.text;
  EXPECT_EQ(c.Count(SetProjectIDMsg::kType), 1u);
  EXPECT_EQ(setters_seen, 0);
  // Neither page of a recursive walk is listed.
  for (const sim::SimRequestPtr& req : c.ns.cluster.Requests(ListDirFromOffsetMsg::kType))
    EXPECT_FALSE(req->As<ListDirFromOffsetMsg>()->feature_flags & ListDirFromOffsetMsg::kWithFilter);
}

TEST(SetProjectIDHandlerTest, UnreachableChunkFilesAreResentAfterAFreshLookup) {
  struct Case {
    const char* name;
    int32_t inode;
    int32_t chunk;
    int times;
    int sends;
  };
  const std::vector<Case> cases = {
      {"unknown osd twice", LormErr_OK, LormErr_UnknownOsd, 2, 3},
      {"send failed", LormErr_OK, LormErr_RpcSendFailed, 1, 2},
      {"timed out", LormErr_OK, LormErr_RpcTimedout, 1, 2},
      {"no chunk files", LormErr_OK, LormErr_DontExist, 1, 1},
      {"other id", LormErr_NotEmpty, LormErr_OK, 1, 1},
      {"other failure", LormErr_OK, LormErr_InternalError, 1, 1},
      // Never reachable: given up after the exchange's own budget.
      {"never reachable", LormErr_OK, LormErr_UnknownOsd, 100, 16},
  };
  QuotaCluster c;
  c.ns.Dir("/q", 1);
  for (const Case& k : cases) c.ns.File(std::string("/q/") + k.name, 1);
  c.ns.Apply();
  for (const Case& k : cases) c.quota.ScriptStamp(k.name, k.inode, k.chunk, k.times);
  Answer answer = c.Run(Recursive());
  // Failures of single entries never change the answer.
  ASSERT_EQ(answer.err, LormErr_OK) << answer.text;
  EXPECT_EQ(answer.text, kAdded);
  std::map<std::string, int> sends = StampsByName(c.quota.Stamps());
  for (const Case& k : cases) EXPECT_EQ(sends[k.name], k.sends) << k.name;
  // The first lookup of an item's resend does not pause, every later one
  // does: one pause for the second case, fourteen for the last.
  std::vector<int> pauses = c.ns.clock.Pauses();
  EXPECT_EQ(pauses.size(), 1u + 14u);
}

TEST(SetProjectIDHandlerTest, LostExchangesEndTheWalkAfterSixteenTriesAndAContinueResumes) {
  struct Case {
    const char* name;
    bool stopping;
    size_t tries;
  };
  // Each try is one exchange, which sends once more over a fresh
  // connection when the first one breaks.
  constexpr size_t kSendsPerTry = 2;
  for (const Case& k : {Case{"running", false, 16}, Case{"stopping", true, 1}}) {
    SCOPED_TRACE(k.name);
    QuotaCluster c;
    c.ns.Dir("/q", 1);
    c.ns.File("/q/f", 1);
    c.ns.Apply();
    c.ns.cluster.SetFault(SetProjectIDMsg::kType, sim::SimFault::Close());
    c.ns.stopping = k.stopping;
    Answer answer = c.Run(Recursive());
    EXPECT_EQ(answer.err, LormErr_RpcSendFailed);
    EXPECT_EQ(answer.text, kCommFailed);
    EXPECT_EQ(c.Count(SetProjectIDMsg::kType), k.tries * kSendsPerTry);
    // Each resend follows a lookup that pauses first.
    EXPECT_EQ(c.ns.clock.Pauses().size(), k.tries - 1);
    EXPECT_EQ(c.RecordOf("/q")->op_status, OpStatus::kProcessing);
    EXPECT_EQ(ThreadsNamed(kSetterName), 0);

    c.ns.cluster.ClearFaults();
    c.ns.stopping = false;
    Request resume = Recursive();
    resume.project_continue = true;
    answer = c.Run(resume);
    EXPECT_EQ(answer.err, LormErr_OK) << answer.text;
    EXPECT_EQ(c.RecordOf("/q")->op_status, OpStatus::kFinished);
  }
}

TEST(SetProjectIDHandlerTest, QuotaDirectoryWithAnotherIdEndsAsSuccessWithoutWalking) {
  QuotaCluster c;
  c.ns.Dir("/q", 1);
  c.ns.File("/q/f", 1);
  c.ns.Apply();
  c.quota.SetProjectId(c.ns.names.Entry("/q")->entry_id, 999);
  Answer answer = c.Run(Recursive());
  EXPECT_EQ(answer.err, LormErr_OK);
  EXPECT_EQ(answer.text, kAdded);
  EXPECT_EQ(c.Count(SetProjectIDMsg::kType), 1u);
  EXPECT_EQ(c.RecordOf("/q")->op_status, OpStatus::kFinished);
}

TEST(SetProjectIDHandlerTest, VanishedSubDirectoryDoesNotFailTheWalk) {
  QuotaCluster c;
  c.ns.Dir("/q", 1);
  c.ns.Dir("/q/a", 1);
  c.ns.Dir("/q/b", 1);
  c.ns.Apply();
  // /q/a is listed but its stamp finds it gone.
  c.quota.ScriptStamp("a", LormErr_DontExist, 0);
  Answer answer = c.Run(Recursive());
  EXPECT_EQ(answer.err, LormErr_OK) << answer.text;
  std::map<std::string, int> sends = StampsByName(c.quota.Stamps());
  EXPECT_EQ(sends["b"], 1);
}

// The walker looks up the next directory while the setters still hold the
// last files of the one before; a file taken and resent meanwhile still
// looks up, and carries, its own directory.
TEST(SetProjectIDHandlerTest, FilesLeftWhenTheWalkerMovesOnKeepTheirDirectory) {
  QuotaCluster c;
  c.ns.Dir("/q", 1);
  c.ns.Dir("/q/a", 1);
  // Eight setters take f0..f7; f8 waits in the list.
  for (int i = 0; i < 9; ++i) c.ns.File("/q/a/f" + std::to_string(i), 1);
  c.ns.Dir("/q/b", 1);
  c.ns.File("/q/b/g", 1);
  c.ns.Apply();
  c.quota.ScriptStamp("f8", LormErr_OK, LormErr_UnknownOsd, 1);
  std::mutex mutex;
  std::condition_variable cv;
  bool b_seen = false;
  c.ns.cluster.SetHandler(LocateOwnerMDSMsg::kType, [&](const sim::SimRequest& req) {
    const std::string& text = req.As<LocateOwnerMDSMsg>()->PathText();
    if (text.size() >= 3 && text.compare(text.size() - 3, 3, "q/b") == 0) {
      std::lock_guard lock(mutex);
      b_seen = true;
      cv.notify_all();
    }
    return c.ns.names.Locate(req);
  });
  // The first eight files of /q/a are answered once the walker has looked
  // up /q/b (bounded, should it never come), and a while after that, so
  // that a walker that does not wait for them has gone on by then.
  c.quota.SetDelay(SetProjectIDMsg::kType, std::chrono::milliseconds(20));
  c.quota.SetFileHook([&](const SetProjectIDMsg& ask) {
    if (ask.name == "f8" || ask.name == "g") return;
    std::unique_lock lock(mutex);
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return b_seen; });
  });
  Answer answer = c.Run(Recursive());
  ASSERT_EQ(answer.err, LormErr_OK) << answer.text;
  EXPECT_TRUE(b_seen);
  std::map<std::string, int> sends = StampsByName(c.quota.Stamps());
  EXPECT_EQ(sends["f8"], 2);
  const std::string a_eid = c.ns.names.Entry("/q/a")->entry_id;
  for (const sim::SimStamp& stamp : c.quota.Stamps()) {
    if (stamp.name.rfind("f", 0) != 0) continue;
    SCOPED_TRACE(stamp.name);
    EXPECT_EQ(stamp.carried_entry_id, a_eid);
  }
  EXPECT_EQ(c.IdOf("/q/a/f8"), c.RecordOf("/q")->quota_id);
}

}  // namespace
}  // namespace set_project_id_handler_test
