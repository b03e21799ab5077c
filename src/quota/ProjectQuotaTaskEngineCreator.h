// CreateProjectQuotaTaskEngine: builds the engine of the project-quota
// tasks, whose add and delete tasks run as the quota folder's task workers.
//
// Ownership: the environment and the configuration belong to the
// application and outlive the engine.
#pragma once

#include <memory>

#include "task/TaskEngine.h"

class AgentConfig;
class Node;
struct WorkEnv;

namespace task {

std::unique_ptr<TaskEngine> CreateProjectQuotaTaskEngine(const WorkEnv& env, std::shared_ptr<Node> local_node,
                                                         const AgentConfig& config);

}  // namespace task
