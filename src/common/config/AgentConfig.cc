/*
 * Registers the common items under bare keys, then adds four dynamic task settings from a table of
 * defaults.
 */
#include "common/config/AgentConfig.h"

AgentConfig::AgentConfig() : AbstractConfig(0, nullptr) {
  LoadDefaults(false);
  InitEtcdDefaults();
}

// Drops the flag, so cfg_file registers as "cfg_file", not "--cfg_file".
void AgentConfig::LoadDefaults(bool /*prefix_mode*/) { AbstractConfig::LoadDefaults(false); }

void AgentConfig::InitEtcdDefaults() {
  const struct {
    DynamicConfig<unsigned int>* member;
    const char* key;
    const char* default_str;
  } kTaskKeys[] = {
      {&tiering_task_limit, "tiering_task_limit", "1"},
      {&bucketlink_task_limit, "bucketlink_task_limit", "1"},
      {&projectquota_task_limit, "projectquota_task_limit", "1"},
      {&nr_parallel_strips_per_file, "nr_parallel_strips_per_file", "16"},
  };
  for (const auto& row : kTaskKeys) {
    *row.member = DynamicConfig<unsigned int>(row.key, row.default_str);
    // The key map borrows the member's address, so a repeated call resets the value while the
    // entry stays valid.
    RegisterKey(row.key, row.member);
  }
}
