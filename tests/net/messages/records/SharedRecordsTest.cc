// The task, bucket-configuration and bucket-link records: golden bytes, the
// parts their switches and versions select, and the generic checks over
// each shape.
#include <string>

#include <gtest/gtest.h>

#include "net/messages/records/BucketLink.h"
#include "net/messages/records/RecordCarrier.h"
#include "net/messages/records/TaskRecord.h"
#include "net/messages/s3/records/S3BucketCfg.h"
#include "net/msg/HexBytes.h"
#include "support/MessageChecks.h"

namespace {

template <typename R>
msgcheck::Bytes Bytes(const R& r) {
  return msgcheck::Payload(RecordCarrierMsg<R>(r));
}

task::Task Task(task::TaskType type, task::TaskOp op) {
  task::Task t;
  t.code_ver = 1;
  t.id = 2;
  t.load_id = 3;
  t.agent_id = 4;
  t.status = task::TaskStatus::kRunning;
  t.type = type;
  t.op = op;
  t.path = "/p";
  t.add_quota.path = "/q";
  t.add_quota.space_limit = "1G";
  t.add_quota.inode_limit = 7;
  t.add_quota.recursive = true;
  t.delete_quota.path = "/d";
  t.delete_quota.eid = "e";
  t.delete_quota.force = true;
  return t;
}

std::string Zeros(int n) {
  std::string hex;
  for (int i = 0; i < n; ++i) hex += "00 ";
  return hex;
}

// code_ver, id, load_id, then type before agent_id and status, the op,
// then the three zero counters and the two zero times.
std::string TaskHead(task::TaskType type, task::TaskOp op) {
  char buf[128];
  snprintf(buf, sizeof buf,
           "01 00 00 00  02 00 00 00 00 00 00 00  03 00 00 00  %02X 00 00 00  04 00 00 00  02 00 00 00  %02X 00 00 00 ",
           static_cast<unsigned>(type), static_cast<unsigned>(op));
  return buf + Zeros(5 * 8);
}

TEST(TaskRecordTest, PartsByTypeAndOperation) {
  struct Case {
    const char* what;
    task::Task task;
    const char* part;
  };
  const Case cases[] = {
      {"preload", Task(task::TaskType::kBucketlink, task::TaskOp::kPreload), "02 00 00 00 2F 70 00  01 00 00 00"},
      {"add quota", Task(task::TaskType::kProjectQuota, task::TaskOp::kAddQuota),
       "00 00 00 00  02 00 00 00 2F 71 00  02 00 00 00 31 47 00  07 00 00 00 00 00 00 00  01 00 00"},
      {"delete quota", Task(task::TaskType::kProjectQuota, task::TaskOp::kDeleteQuota),
       "02 00 00 00 2F 64 00  01 00 00 00 65 00  01"},
      {"add quota of another type has no part", Task(task::TaskType::kTiering, task::TaskOp::kAddQuota), ""},
      {"delete quota of another type has no part", Task(task::TaskType::kBucketlink, task::TaskOp::kDeleteQuota), ""},
  };
  for (const Case& c : cases) {
    msgcheck::Bytes want = HexBytes(TaskHead(c.task.type, c.task.op) + c.part);
    EXPECT_EQ(msgcheck::Hex(Bytes(c.task)), msgcheck::Hex(want)) << c.what;
    EXPECT_TRUE(msgcheck::CheckMessage(RecordCarrierMsg<task::Task>(c.task))) << c.what;
  }
  EXPECT_EQ(task::Task{}.threads, 1u);
}

TEST(S3BucketCfgTest, StateStaysInMemory) {
  RecordCarrierMsg<S3BucketCfg> msg;
  FieldFiller filler;
  filler.Fill(msg);
  EXPECT_TRUE(msgcheck::CheckMessage(msg));
  S3BucketCfg other = msg.record;
  msg.record.state = 1;
  other.state = 2;
  EXPECT_EQ(Bytes(msg.record), Bytes(other));

  S3BucketCfg small;
  small.ver = 1;
  small.bucket_id = 2;
  small.host = "h";
  small.protocol = S3BucketCfg::kHttps;
  small.uri = S3BucketCfg::kVirtualHost;
  small.secret = "k";
  small.type = 0;
  // version, id, host, empty name, protocol and URI style, empty access
  // key, secret key, empty token and region, library type and tuning flag,
  // then the u64/u32 tuning values and the two use counts.
  std::string hex =
      "01 00 00 00  02 00 00 00  01 00 00 00 68 00  00 00 00 00 00  00  00  00 00 00 00 00 "
      "01 00 00 00 6B 00  00 00 00 00 00  00 00 00 00 00  00  00 " +
      Zeros(8 + 4 + 8 + 4 + 4 + 4 + 4);
  EXPECT_EQ(msgcheck::Hex(Bytes(small)), msgcheck::Hex(HexBytes(hex)));
}

TEST(BucketLinkTest, NewRecordDefaults) {
  s3link::BucketLink link;
  EXPECT_EQ(link.version, 6u);
  EXPECT_EQ(link.import_cfg.scope, 1);
  EXPECT_EQ(link.import_cfg.load_type, 1);
  EXPECT_EQ(link.import_cfg.strip_count, 16u);
  EXPECT_EQ(link.export_cfg.scope, 3);
  EXPECT_EQ(link.export_cfg.name_rule, 1);
  EXPECT_EQ(link.export_cfg.strip_count, 16u);
  EXPECT_EQ(link.purge, 0);
  EXPECT_EQ(link.purge_timing, 2);
  // state, empty start time, "--", six zero counters and the agent.
  EXPECT_EQ(msgcheck::Hex(Bytes(link.history)),
            msgcheck::Hex(HexBytes("00  00 00 00 00 00  02 00 00 00 2D 2D 00 " + Zeros(52))));
}

TEST(BucketLinkTest, VersionSelectsLaterFields) {
  // Growth of a default record from the previous version: the history (65
  // bytes), the filter time, cold time and empty cleanup timer, nothing, the
  // three version-6 bytes.
  struct Case {
    uint32_t version;
    size_t growth;
  };
  const Case cases[] = {{2, 65}, {3, 8}, {4, 13}, {5, 0}, {6, 3}};
  s3link::BucketLink v1;
  v1.version = 1;
  size_t previous = Bytes(v1).size();
  for (const Case& c : cases) {
    s3link::BucketLink link;
    link.version = c.version;
    size_t size = Bytes(link).size();
    EXPECT_EQ(size - previous, c.growth) << "version " << c.version;
    previous = size;
  }
  for (uint32_t version = 1; version <= 7; ++version) {
    RecordCarrierMsg<s3link::BucketLink> msg;
    FieldFiller filler;
    filler.Fill(msg);
    msg.record.version = version;
    EXPECT_TRUE(msgcheck::CheckMessage(msg)) << "version " << version;
  }
}

}  // namespace
