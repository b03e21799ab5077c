// StorageConfig: the configuration catalogue of the storage servers ("oss"):
// the common keys plus the storage server's own, every one at its default.
// The agent runs no storage server; it builds a StorageConfig only to judge
// a key and value meant for one (DynamicCheck) and then drops it. It reads
// no arguments, no file and no dynamic settings, and derives nothing.
//
// Threading: built, asked and destroyed on one thread; nothing is shared.
#pragma once

#include "common/config/AbstractConfig.h"
#include "common/config/CatalogueRow.h"

// The storage server's own items in declaration order (see CatalogueRow.h
// for the columns).
#define LORM_STORAGE_CONFIG_KEYS(X) \
  X(LoadDefaults, Static, std::string, sync_ip_whitelist_file, "/etc/lorm/ipwhitelist-sync", CfgInPlain, nullptr) \
  X(LoadDefaults, Static, std::string, osd_data_dirs, "", CfgInPlain, nullptr) \
  X(LoadDefaults, Static, std::string, mount_args_file, "", CfgInPlain, nullptr) \
  X(LoadDefaults, Dynamic, unsigned int, nr_conn_listeners, "4", CfgInPlain, nullptr) \
  X(LoadDefaults, Static, unsigned int, nr_work_queues, "4", CfgInPlain, nullptr) \
  X(LoadDefaults, Static, unsigned int, nr_polling_workers, "0", CfgInPlain, nullptr) \
  X(LoadDefaults, Dynamic, unsigned int, nr_workers, "0", CfgInPlain, ConfigConvert::NrWorkers) \
  X(LoadDefaults, Dynamic, unsigned int, nr_threads_control, "6", CfgInPlain, nullptr) \
  X(LoadDefaults, Dynamic, unsigned int, nr_threads_s3_get, "4", CfgInPlain, nullptr) \
  X(LoadDefaults, Dynamic, unsigned int, nr_threads_s3_put, "4", CfgInPlain, nullptr) \
  X(LoadDefaults, Dynamic, unsigned int, nr_threads_unlink, "8", CfgInPlain, nullptr) \
  X(LoadDefaults, Dynamic, unsigned int, nr_threads_s3_unlink, "16", CfgInPlain, nullptr) \
  X(LoadDefaults, Dynamic, unsigned int, nr_threads_ec_redo, "2", CfgInPlain, nullptr) \
  X(LoadDefaults, Static, unsigned int, worker_bufsize, "4m", CfgInHuman, nullptr) \
  X(LoadDefaults, Static, unsigned int, worker_extra_bufsize, "16m", CfgInHuman, nullptr) \
  X(LoadDefaults, Static, bool, enable_worker_numa_affinity, "false", CfgInPlain, nullptr) \
  X(LoadDefaults, Static, bool, enable_listener_numa_affinity, "false", CfgInPlain, nullptr) \
  X(LoadDefaults, Static, int, numa_zone_bind, "", CfgInPlain, ConfigConvert::NumaZoneBind) \
  X(LoadDefaults, Static, cfg::IntSet, cpu_whitelist, "", CfgInPlain, nullptr) \
  X(LoadDefaults, Dynamic, long, file_read_size, "1m", CfgInHuman, nullptr) \
  X(LoadDefaults, Dynamic, long, file_readahead_trigger_size, "4m", CfgInHuman, nullptr) \
  X(LoadDefaults, Dynamic, long, file_readahead_size, "0", CfgInHuman, nullptr) \
  X(LoadDefaults, Dynamic, long, file_write_size, "1m", CfgInHuman, nullptr) \
  X(LoadDefaults, Dynamic, long, file_write_sync_size, "0", CfgInHuman, nullptr) \
  X(LoadDefaults, Static, bool, enable_file_write_sync, "false", CfgInPlain, nullptr) \
  X(LoadDefaults, Static, bool, enable_user_msg_queue, "false", CfgInPlain, nullptr) \
  X(LoadDefaults, Dynamic, unsigned int, dir_cache_limit, "102400", CfgInPlain, nullptr) \
  X(LoadDefaults, Dynamic, unsigned int, nr_threads_treewalk, "6", CfgInPlain, nullptr) \
  X(LoadDefaults, Dynamic, unsigned int, nr_threads_resync, "12", CfgInPlain, nullptr) \
  X(LoadDefaults, Dynamic, bool, enable_polling_mode, "false", CfgInPlain, nullptr) \
  X(LoadDefaults, Dynamic, bool, enable_resync_qos, "true", CfgInPlain, nullptr) \
  X(LoadDefaults, Dynamic, unsigned int, resync_qos_iops, "1000", CfgInPlain, nullptr) \
  X(LoadDefaults, Dynamic, long, resync_qos_bw, "1000M", CfgInHuman, nullptr) \
  X(LoadDefaults, Dynamic, bool, enable_read_cache, "true", CfgInPlain, nullptr) \
  X(LoadDefaults, Dynamic, bool, enable_write_cache, "false", CfgInPlain, nullptr) \
  X(LoadDefaults, Dynamic, bool, enable_dio_read, "false", CfgInPlain, nullptr) \
  X(InitEtcdDefaults, Dynamic, bool, enable_rdma_zcopy, "true", CfgInPlain, nullptr) \
  X(LoadDefaults, Dynamic, long, resync_safety_threshold_min, "30", CfgInPlain, nullptr) \
  X(LoadDefaults, Dynamic, unsigned int, osd_down_timeout_sec, "30", CfgInPlain, nullptr) \
  X(LoadDefaults, Dynamic, bool, enable_s3_compress_gzip, "false", CfgInPlain, nullptr) \
  X(LoadDefaults, Dynamic, long, sync_batch_size, "200000", CfgInPlain, nullptr) \
  X(LoadDefaults, Static, unsigned long, localchunk_block_size, "32m", CfgInHuman, ConfigConvert::LocalchunkBlockSize) \
  X(LoadDefaults, Dynamic, bool, enable_down_when_stop, "false", CfgInPlain, nullptr) \
  X(LoadDefaults, Dynamic, unsigned int, clientstats_payload_limit, "1m", CfgInHuman, nullptr) \
  X(InitEtcdDefaults, Dynamic, double, inode_full_ratio, "0.95", CfgInPlain, nullptr) \
  X(InitEtcdDefaults, Dynamic, double, space_full_ratio, "0.95", CfgInPlain, nullptr) \
  X(InitEtcdDefaults, Dynamic, bool, enable_space_with_ratio, "true", CfgInPlain, nullptr) \
  X(InitEtcdDefaults, Dynamic, bool, enable_fast_rpc, "false", CfgInPlain, nullptr)

// Common members that this catalogue registers with its own defaults; the
// last three are left out of the common registration altogether.
#define LORM_STORAGE_COMMON_KEYS(X) \
  X(LoadDefaults, Static, std::string, log_file, "/var/log/lorm-oss.log", CfgInPlain, nullptr) \
  X(LoadDefaults, Static, std::string, conn_ip_whitelist_file, "/etc/lorm/ipwhitelist", CfgInPlain, nullptr) \
  X(LoadDefaults, Dynamic, unsigned int, nr_conn_socks_pernode, "256", CfgInPlain, nullptr) \
  X(LoadDefaults, Dynamic, unsigned int, rdma_submit_size_kb, "64", CfgInPlain, nullptr) \
  X(LoadDefaults, Dynamic, unsigned int, resync_timeout_sec, "120", CfgInPlain, nullptr) \
  X(InitEtcdDefaults, Dynamic, bool, enable_rdma_send_notify_mode, "false", CfgInPlain, nullptr)

class StorageConfig : public AbstractConfig {
 public:
  // The common keys, then every key of the two lists, at their defaults.
  // Throws only what building an item throws.
  StorageConfig();
  ~StorageConfig() override = default;

  // The flag is ignored: the common keys without prefix, then the rows
  // registered by LoadDefaults.
  void LoadDefaults(bool prefix_mode) override;
  // The rows registered by InitEtcdDefaults.
  void InitEtcdDefaults() override;

#define LORM_DECLARE_STORAGE_ITEM(when, kind, type, key, def, in, conv) kind##Config<type> key;
  LORM_STORAGE_CONFIG_KEYS(LORM_DECLARE_STORAGE_ITEM)
#undef LORM_DECLARE_STORAGE_ITEM

 private:
  void RegisterRows(RegisteredBy step);
};
