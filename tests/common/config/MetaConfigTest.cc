/*
 * Pins the metadata server's configuration catalogue: which keys it holds, the default of each
 * listed key, and how a proposed change to a key is judged. MetaRows is the expected table, and
 * ExpectCatalogueRows compares a freshly built MetaConfig with it. Some values are then read again
 * through the typed members, because server code can use those without going through the key map.
 * The last test passes key and value pairs to ExpectDynamicChecks together with the result wanted
 * for each. A changed default therefore has to be changed in the table and, where it is repeated,
 * in the member checks.
 */
#include "common/config/MetaConfig.h"

#include <gtest/gtest.h>

#include "common/config/CatalogueChecks.h"

namespace {

// The metadata server's own items, then the common ones it registers anew.
const std::vector<CatalogueRow>& MetaRows() {
  // Built on the first call and kept for the life of the process, so the returned reference stays
  // valid. A row gives the key, whether it can change at run time, its type, the default as
  // written, the default as a value in text form, and whether it is a size with a unit. For
  // example, worker_bufsize is written "4m" and held as 4 * 1024 * 1024 = 4194304. The two forms
  // can differ without a unit too: numa_zone_bind is written as empty text and held as -1.
  static const std::vector<CatalogueRow> rows = {
      {"sync_ip_whitelist_file", false, kText, "/etc/lorm/ipwhitelist-sync", "/etc/lorm/ipwhitelist-sync", false},
      {"mds_data_dir", false, kText, "/data/mds", "/data/mds", false},
      {"enable_client_xattr", false, kBool, "true", "true", false},
      {"enable_client_acl", false, kBool, "true", "true", false},
      {"nr_conn_listeners", true, kUInt32, "2", "2", false},
      {"nr_work_queues", false, kUInt32, "2", "2", false},
      {"nr_workers", true, kUInt32, "0", "0", false},
      {"nr_threads_control", true, kUInt32, "6", "6", false},
      {"nr_threads_close", true, kUInt32, "0", "0", false},
      {"nr_threads_comm", true, kUInt32, "0", "0", false},
      {"nr_threads_s3_get", true, kUInt32, "0", "0", false},
      {"nr_threads_s3_put", true, kUInt32, "0", "0", false},
      {"s3_flush_limit", true, kUInt32, "4", "4", false},
      {"nr_bucketlink", true, kUInt32, "4", "4", false},
      {"nr_threads_unlink", true, kUInt32, "0", "0", false},
      {"nr_threads_s3_unlink", true, kUInt32, "0", "0", false},
      {"nr_threads_s3_scan", false, kUInt32, "10", "10", false},
      {"nr_parallel_strips_per_file", true, kUInt32, "16", "16", false},
      {"conn_comm_bufsize", false, kUInt32, "1m", "1048576", true},
      {"worker_bufsize", false, kUInt32, "4m", "4194304", true},
      {"stripe_size", false, kUInt32, "512k", "524288", true},
      {"stripe_count", false, kUInt32, "4", "4", false},
      {"enable_worker_numa_affinity", false, kBool, "false", "false", false},
      {"enable_listener_numa_affinity", false, kBool, "false", "false", false},
      {"numa_zone_bind", false, kInt32, "", "-1", false},
      {"meta_dir_cache_limit", true, kUInt32, "1024000", "1024000", false},
      {"lock_grant_wait_ms", true, kUInt32, "333", "333", false},
      {"lock_grant_nr_retries", true, kUInt32, "15", "15", false},
      {"enable_user_msg_queue", false, kBool, "false", "false", false},
      {"enable_polling_mode", true, kBool, "false", "false", false},
      {"nr_threads_treesync", true, kUInt32, "6", "6", false},
      {"nr_threads_logsync", true, kUInt32, "0", "0", false},
      {"enable_throttle_logsync", true, kBool, "true", "true", false},
      {"nr_threads_stale_clean", true, kUInt32, "4", "4", false},
      {"osd_down_timeout_sec", true, kUInt32, "30", "30", false},
      {"sync_batch_size", true, kInt64, "200000", "200000", false},
      {"scan_batch_size", true, kUInt32, "100000", "100000", false},
      {"s3_scan_wait_sec", true, kUInt32, "5", "5", false},
      {"dir_threshold", true, kUInt32, "10000000", "10000000", false},
      {"nr_threads_gc", true, kUInt32, "8", "8", false},
      {"nr_threads_s3_gc", true, kUInt32, "16", "16", false},
      {"nr_threads_redo", true, kUInt32, "4", "4", false},
      {"enable_redo_log", true, kBool, "true", "true", false},
      {"gc_err_scan_interval_sec", true, kInt64, "3600", "3600", false},
      {"support_standby", false, kBool, "false", "false", false},
      {"gc_work_pause", true, kBool, "false", "false", false},
      {"gc_pefer_projquota_id", true, kUInt64, "0", "0", false},
      {"nr_max_gc_per_second", true, kUInt32, "4000", "4000", false},
      {"inode_full_ratio", true, kDouble, "0.95", "0.95", false},
      {"space_full_ratio", true, kDouble, "0.95", "0.95", false},
      {"master_switch_delay_ms", false, kUInt32, "120000", "120000", false},
      {"enable_down_when_stop", true, kBool, "false", "false", false},
      {"enable_rof", true, kBool, "false", "false", false},
      {"enable_export_link_cf", true, kBool, "true", "true", false},
      {"resync_oplog_worker_queue_size", false, kInt32, "10000", "10000", false},
      {"resync_oplog_distance_diff", true, kUInt64, "10000", "10000", false},
      {"resync_oplog_check_interval_nr", true, kUInt64, "50000", "50000", false},
      {"resync_oplog_delay_io_ms", true, kUInt32, "100", "100", false},
      {"clientstats_payload_limit", true, kUInt32, "1m", "1048576", true},
      {"debug_resync_oplog_rpc_sleep_ms", true, kUInt32, "0", "0", false},
      {"lock_timeout_ms", true, kUInt64, "3000", "3000", false},
      {"nr_threads_migrate", true, kUInt32, "8", "8", false},
      {"log_file", false, kText, "/var/log/lorm-mds.log", "/var/log/lorm-mds.log", false},
      {"nr_conn_socks_pernode", true, kUInt32, "128", "128", false},
      {"conn_ip_whitelist_file", false, kText, "/etc/lorm/ipwhitelist", "/etc/lorm/ipwhitelist", false},
      {"enable_rdma_send_notify_mode", true, kBool, "false", "false", false},
  };
  return rows;
}

TEST(MetaConfig, FreshCatalogueHoldsEveryDefault) {
  MetaConfig catalogue;
  // The table names 66 keys, fewer than the catalogue holds. The total is what notices a key added
  // or dropped outside the table, so it has to be adjusted together with such a change.
  EXPECT_EQ(catalogue.GetKeyMap().size(), 119u);
  // Built while the MetaConfig is alive, the agent's catalogue still has its own 60 keys: the
  // server's items do not spill over into it.
  EXPECT_EQ(AgentConfig().GetKeyMap().size(), 60u);
  ExpectCatalogueRows(catalogue, MetaRows());
  // The members that the map points at hold the values.
  EXPECT_EQ(catalogue.GetKeyMap().at("log_file"), &catalogue.log_file);
  // Reads the members directly. Had a common item been registered anew in the map alone, the row
  // check could pass while code using the member still saw another default.
  EXPECT_EQ(catalogue.log_file.Val(), "/var/log/lorm-mds.log");
  EXPECT_EQ(catalogue.nr_conn_socks_pernode.Val(), 128u);
  // Empty text stands for -1 here, not for 0, so an unset zone can be told from zone 0.
  EXPECT_EQ(catalogue.numa_zone_bind.Val(), -1);
  EXPECT_EQ(catalogue.dir_threshold.Val(), 10000000u);
  // Exact comparison of doubles works because the text "0.95" and the literal 0.95 both convert to
  // the same nearest double.
  EXPECT_EQ(catalogue.inode_full_ratio.Val(), 0.95);
  // 512k counts in units of 1024: 512 * 1024 = 524288.
  EXPECT_EQ(catalogue.stripe_size.Val(), 524288u);
  EXPECT_EQ(catalogue.nr_threads_logsync.Val(), 0u);
  EXPECT_EQ(catalogue.sync_batch_size.Val(), 200000);
  EXPECT_EQ(catalogue.gc_pefer_projquota_id.Val(), 0u);
}

// Covers the three ways a change can be turned down: the key is not in this catalogue, the key is
// fixed once the server runs, or the value is malformed. Switching the value check off lifts the
// last two but not the first, so even "abc" passes for stripe_size while websrv_port still does
// not exist.
TEST(MetaConfig, DynamicCheck) {
  MetaConfig catalogue;
  // Signedness decides on a minus sign: sync_batch_size is signed and takes "-5", while the
  // unsigned nr_workers refuses "-1". A ratio has to be in plain decimal form, so "0.5" passes but
  // "1e-3" is refused although it is a valid number elsewhere.
  ExpectDynamicChecks(catalogue, {
                                     // Keys of the storage servers or the agent only.
                                     {"cpu_whitelist", "1", true, LormErr_DontExist},
                                     {"websrv_port", "1", false, LormErr_DontExist},
                                     {"mds_data_dir", "/x", true, LormErr_NotSupported},
                                     {"mds_data_dir", "/x", false, LormErr_OK},
                                     {"stripe_size", "1m", true, LormErr_NotSupported},
                                     {"stripe_size", "abc", false, LormErr_OK},
                                     {"enable_rdma_send_notify_mode", "true", true, LormErr_OK},
                                     {"gc_pefer_projquota_id", "7", true, LormErr_OK},
                                     {"inode_full_ratio", "0.5", true, LormErr_OK},
                                     {"inode_full_ratio", "abc", true, LormErr_InvalidArgument},
                                     {"inode_full_ratio", "1e-3", true, LormErr_InvalidArgument},
                                     {"sync_batch_size", "-5", true, LormErr_OK},
                                     {"sync_batch_size", "4.2", true, LormErr_InvalidArgument},
                                     // The converters take part and never refuse.
                                     {"nr_threads_treesync", "100000", true, LormErr_OK},
                                     {"dir_threshold", "5", true, LormErr_OK},
                                     {"nr_workers", "-1", true, LormErr_InvalidArgument},
                                 });
}

}  // namespace
