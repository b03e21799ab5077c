// CreatePreloadTaskEngine: builds the engine of the tiering or the
// bucket-link tasks, whose preload tasks run as a PreloadTaskWorker over
// the application's S3 configurations.
//
// Ownership: the environment, the configuration and the S3 store belong to
// the application and outlive the engine.
#pragma once

#include <memory>

#include "task/TaskEngine.h"

class AgentConfig;
class Node;
class S3Store;
struct WorkEnv;

namespace task {

// `type` is TaskType::kTiering or TaskType::kBucketlink.
std::unique_ptr<TaskEngine> CreatePreloadTaskEngine(TaskType type, const WorkEnv& env, std::shared_ptr<Node> local_node,
                                                    const AgentConfig& config, S3Store& s3_store);

}  // namespace task
