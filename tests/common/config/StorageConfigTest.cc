/*
 * Pins the storage server's configuration catalogue: its keys, the defaults of the listed ones,
 * and the verdict on proposed changes. StorageRows holds the expected table, against which a fresh
 * StorageConfig is compared before some values are read again through the typed members. Further
 * tests judge key and value pairs without storing them, and then store one value to see what the
 * item makes of it. Common items appear in the table with this server's own defaults, which need
 * not match those of other programs.
 */
#include "common/config/StorageConfig.h"

#include <gtest/gtest.h>

#include "common/config/CatalogueChecks.h"

namespace {

// The storage server's own items, then the common ones it registers.
const std::vector<CatalogueRow>& StorageRows() {
  // Built once and kept for the life of the process, so callers may hold the reference. The fourth
  // and fifth entries are the default as written and as held: worker_extra_bufsize is written
  // "16m" and held as 16 * 1024 * 1024 = 16777216. The last entry marks sizes that take a unit,
  // which includes file_readahead_size although its default is a bare 0.
  static const std::vector<CatalogueRow> rows = {
      {"sync_ip_whitelist_file", false, kText, "/etc/lorm/ipwhitelist-sync", "/etc/lorm/ipwhitelist-sync", false},
      {"osd_data_dirs", false, kText, "", "", false},
      {"mount_args_file", false, kText, "", "", false},
      {"nr_conn_listeners", true, kUInt32, "4", "4", false},
      {"nr_work_queues", false, kUInt32, "4", "4", false},
      {"nr_polling_workers", false, kUInt32, "0", "0", false},
      {"nr_workers", true, kUInt32, "0", "0", false},
      {"nr_threads_control", true, kUInt32, "6", "6", false},
      {"nr_threads_s3_get", true, kUInt32, "4", "4", false},
      {"nr_threads_s3_put", true, kUInt32, "4", "4", false},
      {"nr_threads_unlink", true, kUInt32, "8", "8", false},
      {"nr_threads_s3_unlink", true, kUInt32, "16", "16", false},
      {"nr_threads_ec_redo", true, kUInt32, "2", "2", false},
      {"worker_bufsize", false, kUInt32, "4m", "4194304", true},
      {"worker_extra_bufsize", false, kUInt32, "16m", "16777216", true},
      {"enable_worker_numa_affinity", false, kBool, "false", "false", false},
      {"enable_listener_numa_affinity", false, kBool, "false", "false", false},
      {"numa_zone_bind", false, kInt32, "", "-1", false},
      {"cpu_whitelist", false, kIntSet, "", "", false},
      {"file_read_size", true, kInt64, "1m", "1048576", true},
      {"file_readahead_trigger_size", true, kInt64, "4m", "4194304", true},
      {"file_readahead_size", true, kInt64, "0", "0", true},
      {"file_write_size", true, kInt64, "1m", "1048576", true},
      {"file_write_sync_size", true, kInt64, "0", "0", true},
      {"enable_file_write_sync", false, kBool, "false", "false", false},
      {"enable_user_msg_queue", false, kBool, "false", "false", false},
      {"dir_cache_limit", true, kUInt32, "102400", "102400", false},
      {"nr_threads_treewalk", true, kUInt32, "6", "6", false},
      {"nr_threads_resync", true, kUInt32, "12", "12", false},
      {"enable_polling_mode", true, kBool, "false", "false", false},
      {"enable_resync_qos", true, kBool, "true", "true", false},
      {"resync_qos_iops", true, kUInt32, "1000", "1000", false},
      {"resync_qos_bw", true, kInt64, "1000M", "1048576000", true},
      {"enable_read_cache", true, kBool, "true", "true", false},
      {"enable_write_cache", true, kBool, "false", "false", false},
      {"enable_dio_read", true, kBool, "false", "false", false},
      {"enable_rdma_zcopy", true, kBool, "true", "true", false},
      {"resync_safety_threshold_min", true, kInt64, "30", "30", false},
      {"osd_down_timeout_sec", true, kUInt32, "30", "30", false},
      {"enable_s3_compress_gzip", true, kBool, "false", "false", false},
      {"sync_batch_size", true, kInt64, "200000", "200000", false},
      {"localchunk_block_size", false, kUInt64, "32m", "33554432", true},
      {"enable_down_when_stop", true, kBool, "false", "false", false},
      {"clientstats_payload_limit", true, kUInt32, "1m", "1048576", true},
      {"inode_full_ratio", true, kDouble, "0.95", "0.95", false},
      {"space_full_ratio", true, kDouble, "0.95", "0.95", false},
      {"enable_space_with_ratio", true, kBool, "true", "true", false},
      {"enable_fast_rpc", true, kBool, "false", "false", false},
      {"log_file", false, kText, "/var/log/lorm-oss.log", "/var/log/lorm-oss.log", false},
      {"conn_ip_whitelist_file", false, kText, "/etc/lorm/ipwhitelist", "/etc/lorm/ipwhitelist", false},
      {"nr_conn_socks_pernode", true, kUInt32, "256", "256", false},
      {"rdma_submit_size_kb", true, kUInt32, "64", "64", false},
      {"resync_timeout_sec", true, kUInt32, "120", "120", false},
      {"enable_rdma_send_notify_mode", true, kBool, "false", "false", false},
  };
  return rows;
}

TEST(StorageConfig, FreshCatalogueHoldsEveryDefault) {
  StorageConfig catalogue;
  // The table names 54 keys, so this total is the only check here that notices a key added or
  // dropped outside it.
  EXPECT_EQ(catalogue.GetKeyMap().size(), 107u);
  ExpectCatalogueRows(catalogue, StorageRows());
  // The map has to point at the member itself. With a separate item there, a change made by key
  // would never reach code that reads the member.
  EXPECT_EQ(catalogue.GetKeyMap().at("rdma_submit_size_kb"), &catalogue.rdma_submit_size_kb);
  EXPECT_EQ(catalogue.log_file.Val(), "/var/log/lorm-oss.log");
  EXPECT_EQ(catalogue.nr_conn_socks_pernode.Val(), 256u);
  EXPECT_EQ(catalogue.rdma_submit_size_kb.Val(), 64u);
  EXPECT_EQ(catalogue.resync_timeout_sec.Val(), 120u);
  // The default text is empty, yet the number held is -1 and not 0.
  EXPECT_EQ(catalogue.numa_zone_bind.Val(), -1);
  // For a set of integers, empty text means no members; it is not an error.
  EXPECT_TRUE(catalogue.cpu_whitelist.Val().empty());
  // 32m is 32 * 1024 * 1024 = 33554432.
  EXPECT_EQ(catalogue.localchunk_block_size.Val(), 33554432u);
  // The unit may be a capital letter and still counts in 1024s: 1000M is 1000 * 1048576 =
  // 1048576000.
  EXPECT_EQ(catalogue.resync_qos_bw.Val(), 1048576000);
}

TEST(StorageConfig, DynamicCheck) {
  StorageConfig catalogue;
  // A key that is fixed at run time is refused even when the value equals its default, as "4m" for
  // worker_bufsize shows. With the value check off, the same kind of key passes, but mds_data_dir
  // still fails because this catalogue does not have it. A size takes a single unit letter: "2m"
  // is accepted and "2mb" is not. "1000" for nr_workers passes although it is above the cap tested
  // below.
  ExpectDynamicChecks(catalogue, {
                                     {"mds_data_dir", "/x", false, LormErr_DontExist},
                                     {"nr_workers", "1000", true, LormErr_OK},
                                     // The plain format check refuses it before the converter sees it.
                                     {"nr_workers", "-1", true, LormErr_InvalidArgument},
                                     {"localchunk_block_size", "3m", true, LormErr_NotSupported},
                                     {"localchunk_block_size", "3m", false, LormErr_OK},
                                     {"worker_bufsize", "4m", true, LormErr_NotSupported},
                                     {"cpu_whitelist", "1-3", true, LormErr_NotSupported},
                                     {"enable_rdma_send_notify_mode", "true", true, LormErr_OK},
                                     {"rdma_submit_size_kb", "32", true, LormErr_OK},
                                     {"resync_timeout_sec", "200", true, LormErr_OK},
                                     {"file_read_size", "2m", true, LormErr_OK},
                                     {"file_read_size", "2mb", true, LormErr_InvalidArgument},
                                 });
}

// Too large a worker count is lowered, not refused. The caller sees plain success and has to read
// the value back to learn what was stored.
TEST(StorageConfig, WorkersAboveTheCapAreStoredAsTheCap) {
  StorageConfig catalogue;
  // Starts as false so that the true expected below must have been written by SetStr.
  bool changed = false;
  EXPECT_EQ(catalogue.nr_workers.SetStr("1000", &changed), LormErr_OK);
  EXPECT_TRUE(changed);
  // 1000 was asked for and 512 is held; the default was 0, so the item did change.
  EXPECT_EQ(catalogue.nr_workers.Val(), 512u);
}

}  // namespace
