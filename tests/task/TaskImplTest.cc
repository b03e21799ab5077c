// The Task service called in process on a real API request queue: many
// concurrent AddQuota creates on fewer workers all end (the pre-check holds
// no second worker), every answer has status OK, and each call works on an
// operations object of its own.
#include <future>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "api/ApiCallBound.h"
#include "api/ApiEnv.h"
#include "api/TaskImpl.h"
#include "common/threading/CountedWork.h"
#include "common/threading/MultiWorkQueue.h"
#include "common/threading/Worker.h"
#include "task/TaskCluster.h"

namespace task_impl_test {
namespace {

using tasktest::TaskCluster;

class Env : public ApiEnv {
 public:
  // Kept small on purpose: the concurrency test derives its number of calls from it, so there are
  // more creates than workers whatever the value.
  static constexpr int kWorkers = 2;

  explicit Env(TaskCluster& c) : works_(c.Env()) {
    for (int i = 0; i < kWorkers; i++) {
      workers_.push_back(std::make_unique<Worker>("taskapi" + std::to_string(i), queue_, QueueWorkType_DIRECT));
      workers_.back()->SetBufferLengths(0, 0, 0);
      workers_.back()->Start();
    }
  }
  // Tells every worker to stop before joining the first, so that they wind down side by side. The
  // join is bounded, and a worker that does not end in time fails the test under its name.
  ~Env() override {
    for (auto& w : workers_) w->TerminateAndWake();
    for (auto& w : workers_) EXPECT_TRUE(w->TimedJoin(10000)) << w->GetName();
  }

  MultiWorkQueue& ApiWorkQueue() override { return *queue_; }
  ApiCallBound& ApiCalls() override { return calls_; }
  // Ends the process if called, so these tests hold only as long as the service's calls never ask
  // for the access peer.
  ClientAccessPeer& AccessPeer() override { std::abort(); }
  const WorkEnv& Works() override { return works_; }
  std::shared_ptr<Node> RefLocalNode() override { return local_node; }

  std::shared_ptr<Node> local_node;

 private:
  const WorkEnv works_;
  // Declared before `workers_`: the queue exists when the constructor's body starts the workers on
  // it, and the environment lets go of it only after the worker objects are gone.
  std::shared_ptr<MultiWorkQueue> queue_ = std::make_shared<MultiWorkQueue>(0, 1000);
  ApiCallBound calls_;
  std::vector<std::unique_ptr<Worker>> workers_;
};

// Stores nothing: answers its processing text and quota record id 1.
class PreWork : public CountedWork {
 public:
  explicit PreWork(const task::QuotaPreWorkSlots& slots) : CountedWork(slots.counter), slots_(slots) {}

 private:
  // Writes through the pointers in the slots, so the caller's storage has to live until this has
  // run. The requests set no load id; the 1 stored here is the one the test expects back in the
  // response.
  void Run() override {
    *slots_.result = "Add project quota processing.";
    *slots_.quota_id = 1;
  }
  void AnswerException() override {}

  const task::QuotaPreWorkSlots slots_;
};

TEST(TaskImplTest, MoreConcurrentQuotaCreatesThanWorkersAllEnd) {
  TaskCluster c;
  Env env(c);
  TaskImpl service(env, [](const task::QuotaPreWorkSlots& slots) { return std::make_unique<PreWork>(slots); });
  // 4 * 2 = 8 creates on 2 workers. If a create kept its worker while its pre-check waited for
  // another, two creates could take both workers and none of the 8 would end.
  constexpr int kCalls = 4 * Env::kWorkers;
  std::vector<std::future<std::pair<grpc::Status, PaskAgent::CreateTaskResponse>>> calls;
  for (int i = 0; i < kCalls; i++) {
    // The explicit launch policy matters: a deferred call would not start until `get()`, and
    // `wait_for` would then report deferred instead of ready.
    calls.push_back(std::async(std::launch::async, [&service] {
      PaskAgent::CreateTaskRequest request;
      request.set_type(PaskAgent::kProjectQuota);
      request.set_op(PaskAgent::kAddQuota);
      request.set_path("/plain");
      grpc::ServerContext context;
      PaskAgent::CreateTaskResponse response;
      grpc::Status status = service.CreateTask(&context, &request, &response);
      return std::make_pair(status, response);
    }));
  }
  for (auto& call : calls) {
    // Bounded wait before `get()`, which by itself would wait without limit.
    ASSERT_EQ(call.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "a create never ended";
    auto [status, response] = call.get();
    EXPECT_TRUE(status.ok()) << status.error_message();
    EXPECT_EQ(response.result().result(), "Create task successfully");
    EXPECT_EQ(response.load_id(), 1u);
  }
  // All 8 creates name the same path, type and op, and each still leaves a record of its own.
  EXPECT_EQ(c.table().Tasks().size(), static_cast<size_t>(kCalls));
}

TEST(TaskImplTest, FailuresAnswerOkAndEachCallHasItsOwnOperations) {
  TaskCluster c;
  Env env(c);
  TaskImpl service(env);
  grpc::ServerContext context;
  PaskAgent::ListTaskRequest list;
  PaskAgent::ListTaskResponse listed;
  // The request is left empty, so its load id is 0. The refusal travels in the response's result,
  // while the gRPC status stays OK.
  EXPECT_TRUE(service.ListTask(&context, &list, &listed).ok());
  EXPECT_EQ(listed.result().error_code(), 20u);
  EXPECT_EQ(listed.result().result(), "Task Failed, Invalid task load_id");
  EXPECT_EQ(listed.task_map_size(), 0);

  PaskAgent::AbortTaskRequest abort;
  abort.set_id(4);
  abort.set_type(PaskAgent::kBucketlink);
  PaskAgent::AbortTaskResponse aborted;
  EXPECT_TRUE(service.AbortTask(&context, &abort, &aborted).ok());
  EXPECT_EQ(aborted.result().error_code(), 8u);

  // The node is set before the first refresh and cleared before the second. `first` must still
  // show node 77 afterwards, which fails if both calls shared one object or if the snapshot
  // followed the environment.
  env.local_node = nstest::ServerNode(c.node_env, NODETYPE_Mgmt, 77, 1);
  std::shared_ptr<task::TaskOps> first = service.SetTaskOps();
  env.local_node = nullptr;
  std::shared_ptr<task::TaskOps> second = service.SetTaskOps();
  EXPECT_NE(first, second);
  ASSERT_TRUE(first->local_node()) << "a refresh leaves an earlier snapshot as it was";
  EXPECT_EQ(first->local_node()->num_id, 77u);
  EXPECT_FALSE(second->local_node());
}

}  // namespace
}  // namespace task_impl_test
