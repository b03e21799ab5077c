/*
 * Builds an engine with a preload maker and no quota makers, so a project-quota engine made here
 * would never fetch a task.
 */
#include "task/PreloadTaskEngineCreator.h"

#include <utility>

#include "task/PreloadTaskWorker.h"

namespace task {

std::unique_ptr<TaskEngine> CreatePreloadTaskEngine(TaskType type, const WorkEnv& env, std::shared_ptr<Node> local_node,
                                                    const AgentConfig& config, S3Store& s3_store) {
  TaskEngine::Deps deps;
  deps.env = &env;
  deps.local_node = std::move(local_node);
  deps.config = &config;
  // Captures a plain pointer because the engine calls this maker long after the function has
  // returned.
  deps.preload = [store = &s3_store](const Task& task, TaskEngine& engine) -> std::unique_ptr<Work> {
    PreloadTaskWorker::Deps preload;
    preload.s3_store = store;
    return std::make_unique<PreloadTaskWorker>(task, &engine, preload);
  };
  return std::make_unique<TaskEngine>(type, std::move(deps));
}

}  // namespace task
