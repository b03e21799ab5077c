// MetaConfig: the configuration catalogue of the metadata servers ("mds"):
// the common keys plus the metadata server's own, every one at its default.
// The agent runs no metadata server; it builds a MetaConfig only to judge a
// key and value meant for one (DynamicCheck) and then drops it. It reads no
// arguments, no file and no dynamic settings, and derives nothing.
//
// Threading: built, asked and destroyed on one thread; nothing is shared.
#pragma once

#include "common/config/AbstractConfig.h"
#include "common/config/CatalogueRow.h"

// The metadata server's own items in declaration order (see CatalogueRow.h
// for the columns).
#define LORM_META_CONFIG_KEYS(X) \
  X(LoadDefaults, Static, std::string, sync_ip_whitelist_file, "/etc/lorm/ipwhitelist-sync", CfgInPlain, nullptr) \
  X(LoadDefaults, Static, std::string, mds_data_dir, "/data/mds", CfgInPlain, nullptr) \
  X(LoadDefaults, Static, bool, enable_client_xattr, "true", CfgInPlain, nullptr) \
  X(LoadDefaults, Static, bool, enable_client_acl, "true", CfgInPlain, nullptr) \
  X(LoadDefaults, Dynamic, unsigned int, nr_conn_listeners, "2", CfgInPlain, nullptr) \
  X(LoadDefaults, Static, unsigned int, nr_work_queues, "2", CfgInPlain, nullptr) \
  X(LoadDefaults, Dynamic, unsigned int, nr_workers, "0", CfgInPlain, nullptr) \
  X(LoadDefaults, Dynamic, unsigned int, nr_threads_control, "6", CfgInPlain, nullptr) \
  X(LoadDefaults, Dynamic, unsigned int, nr_threads_close, "0", CfgInPlain, nullptr) \
  X(LoadDefaults, Dynamic, unsigned int, nr_threads_comm, "0", CfgInPlain, nullptr) \
  X(LoadDefaults, Dynamic, unsigned int, nr_threads_s3_get, "0", CfgInPlain, nullptr) \
  X(LoadDefaults, Dynamic, unsigned int, nr_threads_s3_put, "0", CfgInPlain, nullptr) \
  X(LoadDefaults, Dynamic, unsigned int, s3_flush_limit, "4", CfgInPlain, nullptr) \
  X(LoadDefaults, Dynamic, unsigned int, nr_bucketlink, "4", CfgInPlain, nullptr) \
  X(LoadDefaults, Dynamic, unsigned int, nr_threads_unlink, "0", CfgInPlain, nullptr) \
  X(LoadDefaults, Dynamic, unsigned int, nr_threads_s3_unlink, "0", CfgInPlain, nullptr) \
  X(LoadDefaults, Static, unsigned int, nr_threads_s3_scan, "10", CfgInPlain, nullptr) \
  X(LoadDefaults, Dynamic, unsigned int, nr_parallel_strips_per_file, "16", CfgInPlain, nullptr) \
  X(LoadDefaults, Static, unsigned int, conn_comm_bufsize, "1m", CfgInHuman, nullptr) \
  X(LoadDefaults, Static, unsigned int, worker_bufsize, "4m", CfgInHuman, nullptr) \
  X(LoadDefaults, Static, unsigned int, stripe_size, "512k", CfgInHuman, nullptr) \
  X(LoadDefaults, Static, unsigned int, stripe_count, "4", CfgInPlain, nullptr) \
  X(LoadDefaults, Static, bool, enable_worker_numa_affinity, "false", CfgInPlain, nullptr) \
  X(LoadDefaults, Static, bool, enable_listener_numa_affinity, "false", CfgInPlain, nullptr) \
  X(LoadDefaults, Static, int, numa_zone_bind, "", CfgInPlain, ConfigConvert::NumaZoneBind) \
  X(LoadDefaults, Dynamic, unsigned int, meta_dir_cache_limit, "1024000", CfgInPlain, nullptr) \
  X(LoadDefaults, Dynamic, unsigned int, lock_grant_wait_ms, "333", CfgInPlain, nullptr) \
  X(LoadDefaults, Dynamic, unsigned int, lock_grant_nr_retries, "15", CfgInPlain, nullptr) \
  X(LoadDefaults, Static, bool, enable_user_msg_queue, "false", CfgInPlain, nullptr) \
  X(LoadDefaults, Dynamic, bool, enable_polling_mode, "false", CfgInPlain, nullptr) \
  X(LoadDefaults, Dynamic, unsigned int, nr_threads_treesync, "6", CfgInPlain, ConfigConvert::NrThreadsTreesync) \
  X(LoadDefaults, Dynamic, unsigned int, nr_threads_logsync, "0", CfgInPlain, ConfigConvert::NrThreadsTreesync) \
  X(LoadDefaults, Dynamic, bool, enable_throttle_logsync, "true", CfgInPlain, nullptr) \
  X(LoadDefaults, Dynamic, unsigned int, nr_threads_stale_clean, "4", CfgInPlain, nullptr) \
  X(LoadDefaults, Dynamic, unsigned int, osd_down_timeout_sec, "30", CfgInPlain, nullptr) \
  X(LoadDefaults, Dynamic, long, sync_batch_size, "200000", CfgInPlain, nullptr) \
  X(LoadDefaults, Dynamic, unsigned int, scan_batch_size, "100000", CfgInPlain, nullptr) \
  X(LoadDefaults, Dynamic, unsigned int, s3_scan_wait_sec, "5", CfgInPlain, nullptr) \
  X(LoadDefaults, Dynamic, unsigned int, dir_threshold, "10000000", CfgInPlain, ConfigConvert::DirThreshold) \
  X(LoadDefaults, Dynamic, unsigned int, nr_threads_gc, "8", CfgInPlain, nullptr) \
  X(LoadDefaults, Dynamic, unsigned int, nr_threads_s3_gc, "16", CfgInPlain, nullptr) \
  X(LoadDefaults, Dynamic, unsigned int, nr_threads_redo, "4", CfgInPlain, nullptr) \
  X(LoadDefaults, Dynamic, bool, enable_redo_log, "true", CfgInPlain, nullptr) \
  X(LoadDefaults, Dynamic, long, gc_err_scan_interval_sec, "3600", CfgInPlain, nullptr) \
  X(LoadDefaults, Static, bool, support_standby, "false", CfgInPlain, nullptr) \
  X(InitEtcdDefaults, Dynamic, bool, gc_work_pause, "false", CfgInPlain, nullptr) \
  X(InitEtcdDefaults, Dynamic, unsigned long, gc_pefer_projquota_id, "0", CfgInPlain, nullptr) \
  X(LoadDefaults, Dynamic, unsigned int, nr_max_gc_per_second, "4000", CfgInPlain, nullptr) \
  X(InitEtcdDefaults, Dynamic, double, inode_full_ratio, "0.95", CfgInPlain, nullptr) \
  X(InitEtcdDefaults, Dynamic, double, space_full_ratio, "0.95", CfgInPlain, nullptr) \
  X(LoadDefaults, Static, unsigned int, master_switch_delay_ms, "120000", CfgInPlain, nullptr) \
  X(LoadDefaults, Dynamic, bool, enable_down_when_stop, "false", CfgInPlain, nullptr) \
  X(InitEtcdDefaults, Dynamic, bool, enable_rof, "false", CfgInPlain, nullptr) \
  X(LoadDefaults, Dynamic, bool, enable_export_link_cf, "true", CfgInPlain, nullptr) \
  X(LoadDefaults, Static, int, resync_oplog_worker_queue_size, "10000", CfgInPlain, nullptr) \
  X(LoadDefaults, Dynamic, unsigned long, resync_oplog_distance_diff, "10000", CfgInPlain, nullptr) \
  X(LoadDefaults, Dynamic, unsigned long, resync_oplog_check_interval_nr, "50000", CfgInPlain, nullptr) \
  X(LoadDefaults, Dynamic, unsigned int, resync_oplog_delay_io_ms, "100", CfgInPlain, nullptr) \
  X(LoadDefaults, Dynamic, unsigned int, clientstats_payload_limit, "1m", CfgInHuman, nullptr) \
  X(LoadDefaults, Dynamic, unsigned int, debug_resync_oplog_rpc_sleep_ms, "0", CfgInPlain, nullptr) \
  X(LoadDefaults, Dynamic, unsigned long, lock_timeout_ms, "3000", CfgInPlain, nullptr) \
  X(LoadDefaults, Dynamic, unsigned int, nr_threads_migrate, "8", CfgInPlain, nullptr)

// Common members that this catalogue registers with its own defaults; the
// last is left out of the common registration altogether.
#define LORM_META_COMMON_KEYS(X) \
  X(LoadDefaults, Static, std::string, log_file, "/var/log/lorm-mds.log", CfgInPlain, nullptr) \
  X(LoadDefaults, Dynamic, unsigned int, nr_conn_socks_pernode, "128", CfgInPlain, nullptr) \
  X(LoadDefaults, Static, std::string, conn_ip_whitelist_file, "/etc/lorm/ipwhitelist", CfgInPlain, nullptr) \
  X(InitEtcdDefaults, Dynamic, bool, enable_rdma_send_notify_mode, "false", CfgInPlain, nullptr)

class MetaConfig : public AbstractConfig {
 public:
  // The common keys, then every key of the two lists, at their defaults.
  // Throws only what building an item throws.
  MetaConfig();
  ~MetaConfig() override = default;

  // The flag is ignored: the common keys without prefix, then the rows
  // registered by LoadDefaults.
  void LoadDefaults(bool prefix_mode) override;
  // The rows registered by InitEtcdDefaults.
  void InitEtcdDefaults() override;

#define LORM_DECLARE_META_ITEM(when, kind, type, key, def, in, conv) kind##Config<type> key;
  LORM_META_CONFIG_KEYS(LORM_DECLARE_META_ITEM)
#undef LORM_DECLARE_META_ITEM

 private:
  void RegisterRows(RegisteredBy step);
};
