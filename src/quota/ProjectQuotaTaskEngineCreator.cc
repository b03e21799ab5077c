#include "quota/ProjectQuotaTaskEngineCreator.h"

#include <utility>

#include "quota/AddProjectQuotaTaskWorker.h"
#include "quota/DeleteProjectQuotaTaskWorker.h"

namespace task {

std::unique_ptr<TaskEngine> CreateProjectQuotaTaskEngine(const WorkEnv& env, std::shared_ptr<Node> local_node,
                                                         const AgentConfig& config) {
  TaskEngine::Deps deps;
  deps.env = &env;
  deps.local_node = std::move(local_node);
  deps.config = &config;
  // The workers' constructors take a task they may change: each is handed a
  // copy of the fetched one.
  deps.add_quota = [](const Task& task, TaskEngine& engine) -> std::unique_ptr<Work> {
    Task fetched = task;
    return std::make_unique<AddProjectQuotaTaskWorker>(fetched, &engine);
  };
  deps.delete_quota = [](const Task& task, TaskEngine& engine) -> std::unique_ptr<Work> {
    Task fetched = task;
    return std::make_unique<DeleteProjectQuotaTaskWorker>(fetched, &engine);
  };
  return std::make_unique<TaskEngine>(TaskType::kProjectQuota, std::move(deps));
}

}  // namespace task
