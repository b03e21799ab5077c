// AgentConfig: the common configuration plus four run-time settings of the
// background tasks that the management server controls. They are registered
// after the arguments and the file are applied, so only the management
// server's dynamic settings change them.
//
// Threading: as AbstractConfig; the four items are atomics.
#pragma once

#include "common/config/AbstractConfig.h"

class AgentConfig : public AbstractConfig {
 public:
  // A configuration of defaults only: reads no arguments and no file and
  // derives nothing.
  AgentConfig();
  ~AgentConfig() override = default;

  // Registers the common items without prefix, whatever the flag.
  void LoadDefaults(bool prefix_mode) override;
  // Registers (or resets to their defaults) the four task settings.
  void InitEtcdDefaults() override;

  DynamicConfig<unsigned int> tiering_task_limit;
  DynamicConfig<unsigned int> bucketlink_task_limit;
  DynamicConfig<unsigned int> projectquota_task_limit;
  DynamicConfig<unsigned int> nr_parallel_strips_per_file;

 protected:
  // For Config: builds empty items and leaves loading to the caller.
  AgentConfig(int argc, char** argv) : AbstractConfig(argc, argv) {}
};
