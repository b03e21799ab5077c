// ICommonConfig: the configuration items that every node program shares, as
// public data members read with Val(), plus the values derived from files at
// the end of loading. AbstractConfig registers the items under their keys.
//
// Threading: built and loaded on one thread before other threads start.
// Afterwards static items and the derived values only are read; dynamic items
// are atomics. cluster_addr is the one static value replaced at run time: go
// through ClusterAddr(), SetClusterAddr() and ReplaceClusterAddrIf(), which
// hold cluster_addr_lock_.
#pragma once

#include <yaml-cpp/yaml.h>

#include <functional>
#include <list>
#include <map>
#include <string>
#include <utility>

#include "common/config/ConfigConvert.h"
#include "common/config/DynamicConfig.h"
#include "common/config/StaticConfig.h"
#include "common/threading/Mutex.h"

// The common keys in registration order (cfg_file, registered first, is a
// member of AbstractConfig):
//   X(kind, value type, key, default text, input kind, converter, prefixed)
// `prefixed`: registered as "--" + key in prefix mode.
#define LORM_COMMON_CONFIG_KEYS(X)                                                                    \
  X(Dynamic, int, log_level, "3", CfgInPlain, nullptr, true)                                          \
  X(Static, std::string, log_file, "", CfgInPlain, nullptr, true)                                     \
  X(Static, int, conn_mgr_port, "7000", CfgInPlain, nullptr, true)                                    \
  X(Static, int, conn_mgr_port_udp, "7000", CfgInPlain, nullptr, true)                                \
  X(Static, int, conn_mds_port, "7001", CfgInPlain, nullptr, true)                                    \
  X(Static, int, conn_mds_port_udp, "7001", CfgInPlain, nullptr, true)                                \
  X(Static, int, conn_oss_port, "7002", CfgInPlain, nullptr, true)                                    \
  X(Static, int, conn_oss_port_udp, "7002", CfgInPlain, nullptr, true)                                \
  X(Static, int, conn_agent_port_udp, "7003", CfgInPlain, nullptr, true)                              \
  X(Static, int, conn_client_port_udp_base, "7004", CfgInPlain, nullptr, true)                        \
  X(Static, int, conn_user_port_udp_base, "7100", CfgInPlain, nullptr, true)                          \
  X(Static, int, conn_user_port_udp_shift, "60", CfgInPlain, nullptr, true)                           \
  X(Dynamic, unsigned int, nr_conn_socks_pernode, "6", CfgInPlain, nullptr, true)                     \
  X(Dynamic, unsigned int, conn_fallback_secs, "900", CfgInPlain, nullptr, true)                      \
  X(Static, unsigned int, rdma_buf_size, "32768", CfgInPlain, nullptr, true)                          \
  X(Static, unsigned int, rdma_buf_num, "40", CfgInPlain, nullptr, true)                              \
  X(Static, unsigned int, tcp_buf_size, "4194304", CfgInPlain, nullptr, true)                         \
  X(Static, unsigned int, rdma_tos, "0", CfgInPlain, nullptr, true)                                   \
  X(Static, std::string, conn_subnet_filter_file, "/etc/lorm/net", CfgInPlain, nullptr, true)         \
  X(Static, std::string, conn_ip_whitelist_file, "", CfgInPlain, nullptr, true)                       \
  X(Static, std::string, conn_ip_whitelist, "", CfgInPlain, nullptr, true)                            \
  X(Static, std::string, conn_auth_file, "", CfgInPlain, nullptr, true)                               \
  X(Static, std::string, conn_rdma_excluded_ips, "", CfgInPlain, nullptr, true)                       \
  X(Static, std::string, cluster_addr, "", CfgInPlain, nullptr, true)                                 \
  X(Static, unsigned int, zone_id, "0", CfgInPlain, nullptr, true)                                    \
  X(Dynamic, unsigned int, interval_update_osd_states, "0", CfgInPlain, nullptr, true)                \
  X(Static, std::string, local_ip, "", CfgInPlain, nullptr, true)                                     \
  X(Static, unsigned int, timeout_osd_pending, "15", CfgInPlain, nullptr, true)                       \
  X(Static, unsigned short, local_node_id, "0", CfgInPlain, nullptr, true)                            \
  X(Dynamic, unsigned int, timeout_loop_sleep, "3", CfgInPlain, nullptr, true)                        \
  X(Dynamic, unsigned int, timeout_sock_send, "0", CfgInPlain, nullptr, true)                         \
  X(Dynamic, unsigned int, timeout_sock_recv, "0", CfgInPlain, nullptr, true)                         \
  X(Dynamic, unsigned int, timeout_sock_conn_ms, "5000", CfgInPlain, nullptr, true)                   \
  X(Dynamic, int, timeout_recv_polling_ms, "5000", CfgInPlain, nullptr, true)                         \
  X(Dynamic, unsigned int, rdma_timeout_ms, "1000", CfgInPlain, nullptr, false)                       \
  X(Dynamic, unsigned int, rdma_conn_timeout_ms, "1000", CfgInPlain, nullptr, false)                  \
  X(Dynamic, unsigned int, tcp_keep_idle_secs, "3", CfgInPlain, nullptr, true)                        \
  X(Dynamic, unsigned int, tcp_keep_interval_secs, "1", CfgInPlain, nullptr, true)                    \
  X(Dynamic, unsigned int, tcp_keep_count, "3", CfgInPlain, nullptr, true)                            \
  X(Static, bool, prefer_ipv6, "false", CfgInPlain, nullptr, true)                                    \
  X(Static, unsigned int, s3_aws_file_executor_nr, "32", CfgInPlain, nullptr, false)                  \
  X(Static, unsigned long, s3_aws_sfile_size, "50M", CfgInHuman, ConfigConvert::HumanStrToUInt64Limit, \
    false)                                                                                            \
  X(Static, unsigned long, s3_aws_multi_buffer_size, "8M", CfgInHuman, ConfigConvert::S3AwsSfileBufferSize, \
    false)                                                                                            \
  X(Static, unsigned int, s3_aws_multi_executor_nr, "32", CfgInPlain, nullptr, false)                 \
  X(Static, unsigned int, s3_aws_client_max_connections, "256", CfgInPlain, nullptr, false)           \
  X(Static, unsigned int, s3_aws_client_request_timeout_ms, "300000", CfgInPlain, nullptr, false)     \
  X(Static, bool, enable_multi_channel, "false", CfgInPlain, nullptr, true)                           \
  X(Dynamic, unsigned long, queue_threshold_ms, "500", CfgInPlain, nullptr, false)                    \
  X(Dynamic, unsigned long, calc_threshold_ms, "1500", CfgInPlain, nullptr, false)                    \
  X(Static, std::string, etcd_user_name, "", CfgInPlain, nullptr, true)                               \
  X(Static, std::string, etcd_user_password, "", CfgInPlain, nullptr, true)                           \
  X(Dynamic, bool, resync_oplog_delay_ignore_readonly_io, "true", CfgInPlain, nullptr, false)         \
  X(Static, unsigned long, rlimit_nofile, "50000000", CfgInPlain, nullptr, false)                     \
  X(Static, std::string, cidr_priority_file, "/etc/lorm/net_plane.yaml", CfgInPlain, nullptr, false)  \
  X(Static, std::string, yaml_cfg_file, "", CfgInPlain, nullptr, false)

class ICommonConfig {
 public:
  // Network name -> (IPv4 CIDR text, IPv6 CIDR text), as the network-plane
  // file writes them.
  using CidrInfoMap = std::map<std::string, std::pair<std::string, std::string>>;

  ICommonConfig() = default;
  ICommonConfig(const ICommonConfig&) = delete;
  ICommonConfig& operator=(const ICommonConfig&) = delete;
  virtual ~ICommonConfig() = default;

#define LORM_DECLARE_COMMON_ITEM(kind, type, key, def, in, conv, prefixed) kind##Config<type> key;
  LORM_COMMON_CONFIG_KEYS(LORM_DECLARE_COMMON_ITEM)
#undef LORM_DECLARE_COMMON_ITEM

  // Declared for the server catalogues, which alone register them.
  DynamicConfig<bool> enable_rdma_send_notify_mode;
  DynamicConfig<unsigned int> rdma_submit_size_kb;
  DynamicConfig<unsigned int> resync_timeout_sec;

  // Derived at the end of loading from conn_auth_file; 0: channels are not
  // authenticated. A secret: never printed.
  unsigned long conn_auth_hash_ = 0;
  // Derived from cidr_priority_file.
  CidrInfoMap cidr_info_;
  // Derived from yaml_cfg_file; a null document when that is empty.
  YAML::Node yaml_cfg_;

  // A copy of cluster_addr taken under the shared lock.
  std::string ClusterAddr() const;
  // Replaces cluster_addr under the exclusive lock.
  void SetClusterAddr(std::string addr);
  // Check and swap as one step under the exclusive lock: hands the current
  // value to `decide` and, when it returns true, replaces the value by
  // `addr`. No reader sees a value between the check and the swap, and no
  // other writer slips in between. `decide` runs under the lock: it must not
  // touch cluster_addr through this object and should not block (no log
  // lines). Returns whether the value was replaced.
  bool ReplaceClusterAddrIf(const std::function<bool(const std::string& current)>& decide, std::string addr);

  // Appends the lines of a list file, trimmed, without empty lines and lines
  // starting with "#". Throws InvalidConfigException "Failed to open file: "
  // + path when the file cannot be opened.
  static void LoadFileToStrings(const char* path, std::list<std::string>& lines);

 private:
  mutable SharedMutex cluster_addr_lock_;  // guards the value of cluster_addr
};
