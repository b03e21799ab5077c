// Config: the agent's one configuration object, built from the command line
// (key=value arguments) and the key = value file that cfg_file names, plus
// the settings derived from files: channel authentication value, network
// plane and YAML document.
//
// Threading: built on the main thread before any other thread exists. Static
// items never change afterwards; dynamic items are atomics. net_names_ is
// read through NetNames(), under its lock.
#pragma once

#include <string>

#include "common/config/AgentConfig.h"
#include "common/threading/Mutex.h"

// The keys only the agent has, all static and plain, registered bare:
//   X(value type, key, default text)
#define LORM_AGENT_CONFIG_KEYS(X)             \
  X(unsigned int, nr_workers, "20")           \
  X(unsigned int, nr_sub_workers, "32")       \
  X(unsigned int, websrv_nr_workers, "128")   \
  X(unsigned int, client_stats_interval_sec, "10") \
  X(unsigned int, sla_data_interval_sec, "5") \
  X(unsigned int, max_high_res_stats_num, "60") \
  X(int, http_port, "8000")                   \
  X(int, websrv_port, "8001")                 \
  X(int, query_interval, "5")

class Config : public AgentConfig {
 public:
  // Loads defaults, arguments, the file, the arguments again, then the task
  // settings and the derived values. Throws InvalidConfigException on any
  // configuration error.
  Config(int argc, char** argv);
  ~Config() override = default;

  // The common items without prefix, then the agent's keys and its own
  // defaults of log_file and conn_subnet_filter_file.
  void LoadDefaults(bool prefix_mode) override;
  void InitImplicitValues() override;

  // Sync() on every registered item.
  void DynamicSync();
  // "/etc/lorm/lorm-agent.conf" when that is a regular file (links
  // followed), else "".
  std::string createDefaultCfgFilename() const;

  // The network names of the network-plane file, in file order, joined by ",".
  std::string NetNames() const;

#define LORM_DECLARE_AGENT_ITEM(type, key, def) StaticConfig<type> key;
  LORM_AGENT_CONFIG_KEYS(LORM_DECLARE_AGENT_ITEM)
#undef LORM_DECLARE_AGENT_ITEM

 private:
  std::string net_names_ GUARDED_BY(net_names_lock_);
  mutable SharedMutex net_names_lock_;  // writers hold it exclusively
};
