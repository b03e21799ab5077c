/*
 * Builds the agent's settings in layers: registered defaults first, then values derived from the
 * files those settings name. Items are members whose addresses go into the key map, so a lookup by
 * key reaches the same object as the member.
 */
#include "common/config/Config.h"

#include <sys/stat.h>

// Init runs in this constructor's body because virtual calls made from a base constructor would
// miss Config's overrides.
Config::Config(int argc, char** argv) : AgentConfig(argc, argv) { Init(argc, argv, true, false); }

void Config::LoadDefaults(bool /*prefix_mode*/) {
  AbstractConfig::LoadDefaults(false);
  log_file = StaticConfig<std::string>("log_file", "/var/log/lorm-agent.log");
  RegisterKey("log_file", &log_file);
  conn_subnet_filter_file = StaticConfig<std::string>("conn_subnet_filter_file", "/etc/lorm/net-agent");
  RegisterKey("conn_subnet_filter_file", &conn_subnet_filter_file);
#define LORM_REGISTER_AGENT_ITEM(type, key, def) \
  key = StaticConfig<type>(#key, def);           \
  RegisterKey(#key, &key);
  LORM_AGENT_CONFIG_KEYS(LORM_REGISTER_AGENT_ITEM)
#undef LORM_REGISTER_AGENT_ITEM
}

void Config::InitImplicitValues() {
  InitConnAuthHash(conn_auth_file.Val(), &conn_auth_hash_);
  std::string names;
  InitCidrInfo(cidr_priority_file.Val(), cidr_info_, names);
  {
    // The names were gathered in a local, so readers wait for the move and not for the file.
    ScopedLock lock(net_names_lock_);
    net_names_ = std::move(names);
  }
  InitYamlCfgFile(yaml_cfg_file.Val(), yaml_cfg_);
}

void Config::DynamicSync() {
  for (const auto& [key, item] : GetKeyMap()) item->Sync();
}

std::string Config::createDefaultCfgFilename() const {
  const char* path = "/etc/lorm/lorm-agent.conf";
  struct stat info {};
  if (stat(path, &info) == 0 && S_ISREG(info.st_mode)) return path;
  return "";
}

std::string Config::NetNames() const {
  SharedLock lock(net_names_lock_);
  return net_names_;
}
