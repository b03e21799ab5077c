// The Recycle service of the real daemon against the stand-in cluster, both
// in their own namespaces, called over gRPC from this process: bins added,
// updated, listed and deleted at the stand-in's master, the entries of a bin
// listed by directory and by time, recover and delete tasks with their
// checks, the task history and an abort, and calls made at once. Every
// answer has status OK. What each call sent is read from the stand-in's
// request log.
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/AgentApiTest.h"
#include "e2e/RequestLogFile.h"
#include "proto/recycle.grpc.pb.h"
#include "support/WaitUntil.h"

namespace recycle_service_end_to_end_test {
namespace {

constexpr unsigned kBinType = 1198;

// One metadata server holding the directories, a bin 1 at /bin with three
// recycled entries (two below /bin/a/b, one directly in /bin/a), and a
// no task: the daemon's task loop would run it meanwhile.
std::string Cluster() {
  // One metadata server with id 11; the entries below name that id, and the listing test expects
  // it back as the owner.
  std::string text = "node mgr 1 mgr01 mgr\nnode mds 11 mds11 mds\n";
  std::string deep;
  // Builds a chain of nested directories, each declared after its parent: /d1, then /d1/d2, down
  // to the 17th level. Deep() rebuilds the same names.
  for (int i = 1; i <= 17; i++) {
    deep += "/d" + std::to_string(i);
    text += "entry dir " + deep + " 11\n";
  }
  for (const char* dir : {"/a", "/a/b", "/bin", "/bin/a", "/bin/a/b"})
    text += std::string("entry dir ") + dir + " 11\n";
  // Bin 1 exists from the start, so the first bin a test adds gets id 2.
  text += "recycle-bin 1 /bin\n";
  // The fields are the bin, the entry's key, its eid, its original path and the server that holds
  // it. The key is "P:1:" followed by the path, so entries of one directory stay together in key
  // order.
  text += "recycled 1 P:1:/bin/a/b/c e1 /bin/a/b/c 11\n";
  text += "recycled 1 P:1:/bin/a/b/d e2 /bin/a/b/d 11\n";
  text += "recycled 1 P:1:/bin/a/f e3 /bin/a/f 11\n";
  return text;
}

// Three metadata servers of their own, each holding one entry of bin 1 at
// /bin, the second answering every page with ENOENT; the master fails every
// disable of a bin with DontExist.
std::string ThreeServersOneFailing() {
  std::string text = "node mgr 1 mgr01 mgr\n";
  for (int id : {11, 12, 13}) text += "node mds " + std::to_string(id) + " mds" + std::to_string(id) + " own\n";
  text += "mds-root 11\n";
  for (const char* dir : {"/bin", "/bin/a"}) text += std::string("entry dir ") + dir + " 11\n";
  text += "recycle-bin 1 /bin\n";
  for (int id : {11, 12, 13}) {
    // For id 12 this gives the key P:1:/bin/a/f12, the eid e12 and the path /bin/a/f12, held by
    // server 12. With one entry on each server, a partial answer would show up as one or two
    // entries.
    const std::string name = "/bin/a/f" + std::to_string(id);
    text += "recycled 1 P:1:" + name + " e" + std::to_string(id) + " " + name + " " + std::to_string(id) + "\n";
  }
  // Server 12 answers with 2, which is ENOENT; servers 11 and 13 still answer normally.
  text += "recycled-result 12 2\n";
  // The trailing 8 is the result that comes back as the error code of the failed delete.
  text += "recycle-result 1198 5 8\n";
  return text;
}

// Returns the path of the given level in Cluster()'s chain: Deep(2) is /d1/d2, and a depth of 0
// gives an empty path.
std::string Deep(int depth) {
  std::string path;
  for (int i = 1; i <= depth; i++) path += "/d" + std::to_string(i);
  return path;
}

// Fixture that owns the stub and the path of the request log. A test returns at once when Start()
// fails, since the stub is then still null and Call() would dereference it.
class RecycleServiceEndToEndTest : public AgentApiTest {
 protected:
  // The log text has to fit the cluster: the default counts one added metadata server, so a
  // cluster with three needs its own text.
  bool Start(const std::string& cluster = Cluster(),
             const char* nodes_added = "Nodes added. added_node_count=1, node_type=mds") {
    requests_ = agent_.Dir().File("requests.log");
    if (!StartAgent(cluster, nodes_added, {"--request-log", requests_})) return false;
    stub_ = PaskAgent::Recycle::NewStub(channel_);
    return true;
  }

  void TearDown() override {
    // The stub shares ownership of the channel, so it is dropped before the base class tears down
    // what the channel is connected to.
    stub_.reset();
    AgentApiTest::TearDown();
  }

  // Requests of `type` the stand-in logged so far.
  size_t Logged(unsigned type) const { return LoggedRequests(requests_, type); }

  // Waits, bounded, until the stand-in logged `count` requests of `type`
  // (its log lags by up to a tenth of a second); the count then.
  size_t WaitLogged(unsigned type, size_t count) {
    (void)WaitUntil([&] { return Logged(type) >= count; }, std::chrono::milliseconds(10000),
                    std::chrono::milliseconds(100));
    // Counts again after the wait, so the result can exceed the awaited count, and an equality
    // check on it also catches surplus requests logged by then. After a timeout it is the smaller
    // count, which the caller's check then reports.
    return Logged(type);
  }

  // Takes the id of a bin, not of a task. The tests read the tasks in the order they were created,
  // the oldest at index 0.
  PaskAgent::ShowHistoryOfRecycleResponse History(uint32_t id) {
    PaskAgent::ShowHistoryOfRecycleRequest request;
    request.set_id(id);
    return Call<PaskAgent::ShowHistoryOfRecycleRequest, PaskAgent::ShowHistoryOfRecycleResponse>(
        &PaskAgent::Recycle::Stub::ShowHistoryOfRecycle, request);
  }

  // Response appears only as the return type and cannot be deduced, so callers name it, and
  // Request before it; the stub's member function is deduced.
  template <typename Request, typename Response, typename Method>
  Response Call(Method method, const Request& request) {
    Response response;
    // A client context serves a single call, so each call gets a new one. This also lets several
    // threads use Call() together.
    auto context = Context();
    const grpc::Status status = (stub_.get()->*method)(context.get(), request, &response);
    // A non-fatal check, because a fatal one cannot be used in a function that returns a value.
    // After a failed call the caller gets a response that may be empty, so its own checks run as
    // well.
    EXPECT_TRUE(status.ok()) << status.error_message();
    return response;
  }

  PaskAgent::ResMes Add(const std::string& path, uint32_t expiration, uint32_t threads = 0) {
    PaskAgent::AddRecycleRequest request;
    request.set_path(path);
    request.set_expiration(expiration);
    request.set_threads(threads);
    return Call<PaskAgent::AddRecycleRequest, PaskAgent::AddRecycleResponse>(&PaskAgent::Recycle::Stub::AddRecycle,
                                                                             request)
        .result();
  }
  PaskAgent::ListRecycleResponse List() {
    return Call<PaskAgent::ListRecycleRequest, PaskAgent::ListRecycleResponse>(&PaskAgent::Recycle::Stub::ListRecycle,
                                                                               PaskAgent::ListRecycleRequest());
  }
  // Passing false for on disables the bin. An expiration of 0 leaves the stored value alone, while
  // other values must lie in 1 to 90.
  PaskAgent::ResMes Update(uint32_t id, bool on, uint32_t expiration, uint32_t threads) {
    PaskAgent::UpdateRecycleRequest request;
    request.set_id(id);
    request.set_turn_recycle_on(on);
    request.set_expiration(expiration);
    request.set_threads(threads);
    return Call<PaskAgent::UpdateRecycleRequest, PaskAgent::UpdateRecycleResponse>(
               &PaskAgent::Recycle::Stub::UpdateRecycle, request)
        .result();
  }
  PaskAgent::ListFilesInRecycleResponse Files(uint32_t id, const std::string& dir,
                                              PaskAgent::ListFilesInRecycleRequest::ListMode mode,
                                              const std::string& key = "") {
    PaskAgent::ListFilesInRecycleRequest request;
    request.set_id(id);
    request.set_dir_path(dir);
    request.set_list_mode(mode);
    request.set_key(key);
    return Call<PaskAgent::ListFilesInRecycleRequest, PaskAgent::ListFilesInRecycleResponse>(
        &PaskAgent::Recycle::Stub::ListFilesInRecycle, request);
  }
  // Serves both recover and delete requests, which have the same four fields. A path ending in a
  // slash names a directory and goes with an empty eid and owner 0; a file path needs its owner.
  template <typename Request, typename Response, typename Method>
  PaskAgent::ResMes FileTask(Method method, uint32_t id, const std::string& path, const std::string& eid,
                             uint32_t owner) {
    Request request;
    request.set_id(id);
    request.set_path(path);
    request.set_eid(eid);
    request.set_owner_mds_id(owner);
    return Call<Request, Response>(method, request).result();
  }

  std::string requests_;
  std::unique_ptr<PaskAgent::Recycle::Stub> stub_;
};

TEST_F(RecycleServiceEndToEndTest, BinsAreAddedUpdatedListedAndDeleted) {
  if (!Start()) return;
  // The nearest values outside the accepted range of 1 to 90 days.
  for (uint32_t expiration : {0u, 91u}) {
    auto refused = Add("/a", expiration);
    EXPECT_EQ(refused.error_code(), 20u);
    EXPECT_EQ(refused.result(), "Failed to create recycle for expiration not specified as [1,90].");
  }
  // The expiration is valid and the directory exists in the cluster, so the answer concerns the
  // path itself.
  auto deep = Add(Deep(17), 5);
  EXPECT_EQ(deep.error_code(), 29u) << deep.result();

  auto one = Add("/a", 1);
  EXPECT_EQ(one.error_code(), 0u) << one.result();
  EXPECT_EQ(one.result(), "Create recycle successfully, id=2");
  // Three adds were refused before this one, so a count of one means they were answered without
  // asking the master.
  EXPECT_EQ(WaitLogged(kBinType, 1), 1u) << "the refusals sent nothing";
  // The upper bound of the range, with a path that lacks its leading slash, doubles one and ends
  // in another. The listing below shows it stored as /a/b.
  auto ninety = Add("a//b/", 90, 4);
  EXPECT_EQ(ninety.result(), "Create recycle successfully, id=3");

  // Expiration 0 is refused when adding a bin but means "unchanged" here; the thread count goes
  // from 4 to 6.
  EXPECT_EQ(Update(3, true, 0, 6).result(), "Update recycle successfully.");
  // The call is refused for its expiration, yet the switch-off is sent before that check, so the
  // bin is listed as closed afterwards.
  auto bad = Update(2, false, 91, 1);
  EXPECT_EQ(bad.error_code(), 20u);
  EXPECT_EQ(bad.result(), "Failed to update recycle for expiration not specified as [1,90].");
  // The daemon looks the id up in a list of bins, finds nothing and sends no update, so this call
  // adds one request to the count.
  auto missing = Update(9, true, 0, 0);
  EXPECT_EQ(missing.error_code(), 8u);
  EXPECT_EQ(missing.result(), "Failed to update recycle for id=9 not exist");

  auto listed = List();
  EXPECT_EQ(listed.result().result(), "List recycle successfully.");
  // Bin 1 from the cluster text comes first, then the two added here.
  ASSERT_EQ(listed.recycle_info_size(), 3);
  EXPECT_EQ(listed.recycle_info(1).path(), "/a");
  EXPECT_EQ(listed.recycle_info(1).status(), "Close") << "the switch stays done";
  EXPECT_EQ(listed.recycle_info(2).path(), "/a/b");
  EXPECT_EQ(listed.recycle_info(2).expiration(), 90u) << "expiration 0 keeps the stored one";
  EXPECT_EQ(listed.recycle_info(2).threads(), 6u);
  EXPECT_EQ(listed.recycle_info(2).status(), "Active");
  EXPECT_EQ(listed.recycle_info(2).usage(), "0/0");

  // Two creates, list + update, list + disable, a list, the listing: 8.
  EXPECT_EQ(WaitLogged(kBinType, 8), 8u);

  PaskAgent::DeleteRecycleRequest none;
  auto refused = Call<PaskAgent::DeleteRecycleRequest, PaskAgent::DeleteRecycleResponse>(
      &PaskAgent::Recycle::Stub::DeleteRecycle, none);
  EXPECT_EQ(refused.result().error_code(), 20u);
  EXPECT_EQ(refused.result().result(), "Failed to delete recycle for id not specified.");
  PaskAgent::DeleteRecycleRequest three;
  three.set_id(3);
  auto deleted = Call<PaskAgent::DeleteRecycleRequest, PaskAgent::DeleteRecycleResponse>(
      &PaskAgent::Recycle::Stub::DeleteRecycle, three);
  EXPECT_EQ(deleted.result().result(), "Delete recycle successfully.");
  // Eight requests were logged before, so the delete adds exactly one of this type.
  EXPECT_EQ(WaitLogged(kBinType, 9), 9u) << "the disable only: the refusal sent nothing";
  auto history = History(3);
  ASSERT_GE(history.history_info_size(), 1) << "the deletion task";
  EXPECT_EQ(history.history_info(0).type(), "Delete");
  // The source path is the root because the task covers the whole bin rather than one entry.
  EXPECT_EQ(history.history_info(0).src_path(), "/");
}

TEST_F(RecycleServiceEndToEndTest, EntriesAreListedByDirectory) {
  if (!Start()) return;
  // Gives the bin a known expiration, from which the expiry time below follows.
  ASSERT_EQ(Update(1, true, 7, 0).error_code(), 0u);
  auto first = Files(1, "/bin/a/", PaskAgent::ListFilesInRecycleRequest::FIRST_PAGE);
  EXPECT_EQ(first.result().error_code(), 0u) << first.result().result();
  EXPECT_EQ(first.result().result(), "List file in recycle successfully");
  // Three entries lie below /bin/a, but c and d share the subdirectory b and are folded into one
  // item, leaving b/ and f. Paths are relative to the listed directory.
  ASSERT_EQ(first.recycle_file_info_size(), 2);
  EXPECT_EQ(first.recycle_file_info(0).path(), "b/");
  EXPECT_EQ(first.recycle_file_info(1).path(), "f");
  EXPECT_EQ(first.recycle_file_info(1).eid(), "e3");
  // 7 days of 86,400,000 milliseconds make 604,800,000.
  EXPECT_EQ(first.recycle_file_info(1).expiration(), 604800000u) << "recycled at 0, kept 7 days";
  EXPECT_EQ(first.recycle_file_info(1).owner_mds_id(), 11u);

  auto last = Files(1, "/bin/a/", PaskAgent::ListFilesInRecycleRequest::LAST_PAGE, "ignored");
  ASSERT_EQ(last.recycle_file_info_size(), 2);
  // The page still reads forward, b/ before f, but a folded directory carries the key of the entry
  // met first. Going backward, that is d rather than c.
  EXPECT_EQ(last.recycle_file_info(0).key(), "P:1:/bin/a/b/d") << "the last of b/ met walking backward";

  // The path begins with the same characters as /bin but is a different directory, so a plain
  // prefix comparison would wrongly accept it.
  auto outside = Files(1, "/binx/", PaskAgent::ListFilesInRecycleRequest::FIRST_PAGE);
  EXPECT_EQ(outside.result().error_code(), 20u);
  EXPECT_EQ(outside.result().result(), "Failed to list file in recycle, path=/binx/ not in recycle=1");
  // The directory is inside the bin; it is refused because a listed directory must end in a slash.
  auto no_slash = Files(1, "/bin/a", PaskAgent::ListFilesInRecycleRequest::FIRST_PAGE);
  EXPECT_EQ(no_slash.result().error_code(), 20u);
  EXPECT_EQ(no_slash.result().result(), "Failed to list file in recycle.");
}

TEST_F(RecycleServiceEndToEndTest, RecoverAndDeleteTasksAreChecked) {
  if (!Start()) return;
  using Rf = PaskAgent::RecycleFileRequest;
  using RfResp = PaskAgent::RecycleFileResponse;
  using Df = PaskAgent::DeleteFileRequest;
  using DfResp = PaskAgent::DeleteFileResponse;
  auto dir_eid = FileTask<Rf, RfResp>(&PaskAgent::Recycle::Stub::RecycleFile, 1, "/bin/dir/", "e1", 0);
  EXPECT_EQ(dir_eid.error_code(), 20u);
  EXPECT_EQ(dir_eid.result(), "Failed to recycle files for directory no need mds_id or eid.");
  // The eid is empty too, but the missing owner is what gets reported.
  auto no_owner = FileTask<Rf, RfResp>(&PaskAgent::Recycle::Stub::RecycleFile, 1, "/bin/file", "", 0);
  EXPECT_EQ(no_owner.result(), "Failed to recycle file for owner not specified.");
  auto neighbour = FileTask<Df, DfResp>(&PaskAgent::Recycle::Stub::DeleteFile, 1, "/binx/f", "e1", 11);
  EXPECT_EQ(neighbour.result(), "Failed to delete file for path=/binx/f not in recycle=1.");
  // As text this path starts with /bin/, yet its dots lead out of the bin, so it counts as
  // outside.
  auto dots = FileTask<Df, DfResp>(&PaskAgent::Recycle::Stub::DeleteFile, 1, "/bin/../etc/f", "e1", 11);
  EXPECT_EQ(dots.result(), "Failed to delete file for path=/bin/../etc/f not in recycle=1.");

  auto deleted = FileTask<Df, DfResp>(&PaskAgent::Recycle::Stub::DeleteFile, 1, "/bin/a/f", "e3", 11);
  EXPECT_EQ(deleted.error_code(), 0u);
  EXPECT_EQ(deleted.result(), "Add delete file task successfully");
  // The accepted directory form: a trailing slash, with neither eid nor owner.
  auto recovered = FileTask<Rf, RfResp>(&PaskAgent::Recycle::Stub::RecycleFile, 1, "/bin/a/", "", 0);
  EXPECT_EQ(recovered.result(), "Recycle file task added successfully.");
  auto history = History(1);
  EXPECT_EQ(history.result().result(), "Show history of recycle successfully");
  ASSERT_EQ(history.history_info_size(), 2) << "only the two accepted requests made tasks";
  EXPECT_EQ(history.history_info(0).type(), "Delete");
  EXPECT_EQ(history.history_info(0).src_path(), "/bin/a/f");
  EXPECT_EQ(history.history_info(0).eid(), "e3");
  EXPECT_EQ(history.history_info(1).type(), "Recover");
  EXPECT_EQ(history.history_info(1).src_path(), "/bin/a/");
}

TEST_F(RecycleServiceEndToEndTest, HistoryAndStop) {
  if (!Start()) return;
  PaskAgent::ShowHistoryOfRecycleRequest none;
  auto refused = Call<PaskAgent::ShowHistoryOfRecycleRequest, PaskAgent::ShowHistoryOfRecycleResponse>(
      &PaskAgent::Recycle::Stub::ShowHistoryOfRecycle, none);
  EXPECT_EQ(refused.result().error_code(), 20u);
  EXPECT_EQ(refused.result().result(), "Failed to list task of recycle for id must be specified.");

  PaskAgent::StopMissionRequest stop_none;
  auto stop_refused = Call<PaskAgent::StopMissionRequest, PaskAgent::StopMissionResponse>(
      &PaskAgent::Recycle::Stub::StopMission, stop_none);
  EXPECT_EQ(stop_refused.result().error_code(), 20u);
  EXPECT_EQ(stop_refused.result().result(), "Failed to stop mission of recycle for id must be specified");
  // A bin without tasks gives an empty history, which is the baseline for the single task created
  // next.
  EXPECT_EQ(History(1).history_info_size(), 0);

  auto made = FileTask<PaskAgent::DeleteFileRequest, PaskAgent::DeleteFileResponse>(
      &PaskAgent::Recycle::Stub::DeleteFile, 1, "/bin/a/", "", 0);
  ASSERT_EQ(made.error_code(), 0u) << made.result();
  ASSERT_EQ(History(1).history_info_size(), 1);
  PaskAgent::StopMissionRequest stop;
  // The creation answer is read for its code and text alone, so the task's id is taken from the
  // history.
  stop.set_id_of_mission(History(1).history_info(0).id());
  auto stopped =
      Call<PaskAgent::StopMissionRequest, PaskAgent::StopMissionResponse>(&PaskAgent::Recycle::Stub::StopMission, stop);
  EXPECT_EQ(stopped.result().result(), "Stop mission successfully, id=" + std::to_string(stop.id_of_mission()));
  // The one task created here has another id, so 40 names no task and the stop fails with code 8.
  stop.set_id_of_mission(40);
  auto unknown =
      Call<PaskAgent::StopMissionRequest, PaskAgent::StopMissionResponse>(&PaskAgent::Recycle::Stub::StopMission, stop);
  EXPECT_EQ(unknown.result().error_code(), 8u);
  EXPECT_EQ(unknown.result().result(), "Failed to stop mission id=40");
}

TEST_F(RecycleServiceEndToEndTest, CallsAtOnceEachAnswerWhole) {
  if (!Start()) return;
  std::vector<std::future<PaskAgent::ListFilesInRecycleResponse>> calls;
  for (int i = 0; i < 8; ++i) {
    // The launch policy forces a thread for each call; a deferred call would run inside get(), one
    // after the other. The futures wait for their threads when destroyed, so the captured fixture
    // outlives them.
    calls.push_back(std::async(
        std::launch::async, [this] { return Files(1, "/bin/a/", PaskAgent::ListFilesInRecycleRequest::FIRST_PAGE); }));
  }
  for (auto& call : calls) {
    auto page = call.get();
    EXPECT_EQ(page.result().result(), "List file in recycle successfully");
    // Two items as in the single listing, so no answer lost or mixed in entries of another call.
    EXPECT_EQ(page.recycle_file_info_size(), 2);
  }
}

// One target of three failing fails the page whole: no entries of the two
// that answered; and a bin whose disable fails gets no deletion task.
TEST_F(RecycleServiceEndToEndTest, OneFailingTargetFailsThePageAndAFailedDisableQueuesNoTask) {
  if (!Start(ThreeServersOneFailing(), "Nodes added. added_node_count=3, node_type=mds")) return;
  auto page = Files(1, "/bin/a/", PaskAgent::ListFilesInRecycleRequest::FIRST_PAGE);
  // Server 12's ENOENT reaches the caller as code 8, not as the raw 2.
  EXPECT_EQ(page.result().error_code(), 8u) << page.result().result();
  EXPECT_EQ(page.result().result(), "Failed to list file in recycle.");
  EXPECT_EQ(page.recycle_file_info_size(), 0);
  // One request for each of the three servers: the failure of one does not keep the others from
  // being asked.
  EXPECT_EQ(WaitLogged(1200, 3), 3u) << "every target was asked";

  PaskAgent::DeleteRecycleRequest one;
  one.set_id(1);
  auto deleted = Call<PaskAgent::DeleteRecycleRequest, PaskAgent::DeleteRecycleResponse>(
      &PaskAgent::Recycle::Stub::DeleteRecycle, one);
  EXPECT_EQ(deleted.result().error_code(), 8u) << deleted.result().result();
  EXPECT_EQ(deleted.result().result(), "Failed to delete recycle.");
  auto history = History(1);
  // The history call itself must succeed; otherwise an empty list could just mean that the query
  // failed.
  EXPECT_EQ(history.result().error_code(), 0u) << history.result().result();
  EXPECT_EQ(history.history_info_size(), 0) << "no deletion task was created";
}

}  // namespace
}  // namespace recycle_service_end_to_end_test
