/*
 * Runs ConfigTk::CheckKeyValueValid and ConfigTk::RangeCheck over tables of inputs and expected
 * outcomes. Each row is independent: the loop starts from a fresh text, makes one call, then
 * compares the returned code, the exact message and, for the settings, the value text left behind.
 * Error wording is therefore fixed here as firmly as the codes, and a changed limit or a reworded
 * message in ConfigTk needs the matching rows changed with it.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "common/config/ConfigTk.h"

namespace {

// The node type decides which rules a key meets, so the same key appears under several types:
// nr_workers=1000 fails the range for kOss, nr_workers=1 is DontExist for kAgent, and foo is
// DontExist for kMds but passes for kMgr.
constexpr NodeType kMds = NODETYPE_Meta;
constexpr NodeType kOss = NODETYPE_Storage;
constexpr NodeType kMgr = NODETYPE_Mgmt;
constexpr NodeType kAgent = NODETYPE_Agent;

// One call and all its visible effects. The rows fill the members by position, so a new member
// belongs at the end with a default, as value_after has, or every row must change.
struct CheckCase {
  NodeType type;
  std::string key;
  std::string value;
  // False drops the refusals that concern changing a setting but keeps the lookup of the key: for
  // kMds, mds_data_dir=/x turns from NotSupported into OK, while foo=1 stays DontExist.
  bool check;
  LormErr code;
  std::string message;
  // Unset means that the text must come back as it went in. A refused value can be rewritten too:
  // for kMds, 0513 becomes 513 first and then fails the range [0, 512], so its row expects both an
  // error and a new text.
  std::optional<std::string> value_after = {};  // when the check rewrites it
};

// The treatment of -1 shows how the rules differ. For kMds, nr_workers=-1 is refused as malformed;
// for kMgr it is read as 4294967295 and fails the range [0, 512]; and resync_qos_iops=-1 passes
// for kMgr, because 4294967295 is itself an accepted value of that key.
TEST(ConfigTk, CheckKeyValueValid) {
  // The large numbers are chosen so that a wrapped reading would look valid: 4294967297 is 2^32 +
  // 1 and would wrap to 1, inside [1, 64], and 4294967296 would wrap to 0, inside [0, 5]. Their
  // expected messages quote the text and not a range, which proves that they were refused before
  // the range rule.
  const CheckCase cases[] = {
      // The network plane has a request of its own.
      {kMds, "cidr_priority", "any", true, LormErr_NotSupported, "Unsupport set key=cidr_priority type=mds"},
      {kMds, "cidr_priority", "any", false, LormErr_OK, ""},
      {kOss, "cidr_priority", "any", true, LormErr_NotSupported, "Unsupport set key=cidr_priority type=oss"},
      {kAgent, "cidr_priority", "any", false, LormErr_DontExist,
       "Invalid config: key=cidr_priority, value=any, err=DontExist"},
      // Positive, read leniently, without a format check.
      {kMds, "resync_oplog_check_interval_nr", "0", true, LormErr_InvalidArgument,
       "set key=resync_oplog_check_interval_nr value=0 value must greater than 0"},
      {kMds, "resync_oplog_check_interval_nr", "-3", true, LormErr_InvalidArgument,
       "set key=resync_oplog_check_interval_nr value=-3 value must greater than 0"},
      {kMds, "resync_oplog_check_interval_nr", "5", true, LormErr_OK, ""},
      {kMds, "resync_oplog_check_interval_nr", "5abc", true, LormErr_OK, ""},
      {kMds, "resync_oplog_check_interval_nr", "0", false, LormErr_OK, ""},
      // Node types without a catalogue or rules.
      {NODETYPE_Client, "log_level", "3", true, LormErr_NotSupported, "Unsupport node type. type=client"},
      {static_cast<NodeType>(9), "log_level", "3", false, LormErr_NotSupported, "Unsupport node type. type=9"},
      {static_cast<NodeType>(-1), "log_level", "3", true, LormErr_NotSupported, "Unsupport node type. type=-1"},
      {NODETYPE_Invalid, "log_level", "3", true, LormErr_NotSupported, "Unsupport node type. type=0"},
      // What the catalogue answers.
      {kMds, "foo", "1", true, LormErr_DontExist, "Invalid config: key=foo, value=1, err=DontExist"},
      {kMds, "foo", "1", false, LormErr_DontExist, "Invalid config: key=foo, value=1, err=DontExist"},
      {kMds, "mds_data_dir", "/x", true, LormErr_NotSupported,
       "Invalid config: key=mds_data_dir, value=/x, err=NotSupported"},
      {kMds, "mds_data_dir", "/x", false, LormErr_OK, ""},
      {kOss, "mds_data_dir", "/x", false, LormErr_DontExist,
       "Invalid config: key=mds_data_dir, value=/x, err=DontExist"},
      {kMds, "nr_workers", "512", true, LormErr_OK, ""},
      {kMds, "nr_workers", "513", true, LormErr_InvalidArgument, "Value must in [0, 512], but curr is 513"},
      {kMds, "nr_workers", "0513", true, LormErr_InvalidArgument, "Value must in [0, 512], but curr is 513", "513"},
      {kMds, "nr_workers", "007", true, LormErr_OK, "", "7"},
      {kMds, "nr_workers", "-1", true, LormErr_InvalidArgument,
       "Invalid config: key=nr_workers, value=-1, err=InvalidArgument"},
      {kMds, "log_level", "+5", true, LormErr_OK, ""},
      {kOss, "resync_qos_iops", "0", true, LormErr_InvalidArgument, "Value must in [1, 4294967295], but curr is 0"},
      {kOss, "nr_workers", "1000", true, LormErr_InvalidArgument, "Value must in [0, 512], but curr is 1000"},
      {kOss, "inode_full_ratio", "1.5", true, LormErr_InvalidArgument, "Value must in [0.001, 1], but curr is 1.5"},
      {kOss, "rdma_submit_size_kb", "8", true, LormErr_InvalidArgument, "Value must in [16, 256], but curr is 8"},
      {kAgent, "tiering_task_limit", "4", true, LormErr_OK, ""},
      {kAgent, "tiering_task_limit", "5", true, LormErr_InvalidArgument, "Value must in [1, 4], but curr is 5"},
      {kAgent, "nr_workers", "1", true, LormErr_DontExist, "Invalid config: key=nr_workers, value=1, err=DontExist"},
      {kAgent, "log_level", "6", false, LormErr_OK, ""},
      // A secret never shows.
      {kAgent, "etcd_user_password", "hunter2", true, LormErr_NotSupported,
       "Invalid config: key=etcd_user_password, value=******, err=NotSupported"},
      {kMds, "etcd_user_password", "hunter2", true, LormErr_NotSupported,
       "Invalid config: key=etcd_user_password, value=******, err=NotSupported"},
      {kOss, "etcd_user_password", "hunter2", false, LormErr_OK, ""},
      // Management servers: the range rules alone.
      {kMgr, "foo", "x", false, LormErr_OK, ""},
      {kMgr, "log_level", "x", false, LormErr_OK, ""},
      {kMgr, "foo", "x", true, LormErr_OK, ""},
      {kMgr, "log_level", "5", true, LormErr_OK, ""},
      {kMgr, "log_level", "6", true, LormErr_InvalidArgument, "Value must in [0, 5], but curr is 6"},
      {kMgr, "log_level", "-1", true, LormErr_InvalidArgument, "Value must in [0, 5], but curr is -1"},
      {kMgr, "inode_full_ratio", "0.001", true, LormErr_OK, ""},
      {kMgr, "space_full_ratio", "1", true, LormErr_OK, ""},
      {kMgr, "inode_full_ratio", "0", true, LormErr_InvalidArgument, "Value must in [0.001, 1], but curr is 0"},
      {kMgr, "space_full_ratio", "1.5", true, LormErr_InvalidArgument, "Value must in [0.001, 1], but curr is 1.5"},
      {kMgr, "inode_full_ratio", "nan", true, LormErr_InvalidArgument, "Value must in [0.001, 1], but curr is nan"},
      {kMgr, "resync_qos_bw", "1m", true, LormErr_OK, ""},
      {kMgr, "resync_qos_bw", "0", true, LormErr_InvalidArgument,
       "Value must in [1, 9223372036854775807], but curr is 0"},
      {kMgr, "rdma_submit_size_kb", "0", true, LormErr_OK, ""},
      {kMgr, "rdma_submit_size_kb", "16", true, LormErr_OK, ""},
      {kMgr, "rdma_submit_size_kb", "8", true, LormErr_InvalidArgument, "Value must in [16, 256], but curr is 8"},
      {kMgr, "rdma_submit_size_kb", "300", true, LormErr_InvalidArgument, "Value must in [16, 256], but curr is 300"},
      {kMgr, "resync_timeout_sec", "119", true, LormErr_InvalidArgument,
       "Value must in [120, 2147483], but curr is 119"},
      {kMgr, "nr_conn_socks_pernode", "1024", true, LormErr_OK, ""},
      {kMgr, "nr_conn_listeners", "65", true, LormErr_InvalidArgument, "Value must in [1, 64], but curr is 65"},
      {kMgr, "rdma_timeout_ms", "99", true, LormErr_InvalidArgument, "Value must in [100, 5000], but curr is 99"},
      {kMgr, "rdma_conn_timeout_ms", "5001", true, LormErr_InvalidArgument,
       "Value must in [1000, 5000], but curr is 5001"},
      {kMgr, "bucketlink_task_limit", "0", true, LormErr_InvalidArgument, "Value must in [1, 4], but curr is 0"},
      // A number is read as 32 bits only when it is one: no zero reading of
      // a text without digits, no wrapped reading of a larger number.
      {kMgr, "nr_conn_listeners", "4294967297", true, LormErr_InvalidArgument,
       "Invalid config: key=nr_conn_listeners, value=4294967297, err=InvalidArgument"},
      {kMgr, "nr_workers", "abc", true, LormErr_InvalidArgument,
       "Invalid config: key=nr_workers, value=abc, err=InvalidArgument"},
      {kMgr, "nr_workers", "", true, LormErr_InvalidArgument,
       "Invalid config: key=nr_workers, value=, err=InvalidArgument"},
      {kMgr, "log_level", "4294967296", true, LormErr_InvalidArgument,
       "Invalid config: key=log_level, value=4294967296, err=InvalidArgument"},
      {kMgr, "log_level", "+-3", true, LormErr_InvalidArgument,
       "Invalid config: key=log_level, value=+-3, err=InvalidArgument"},
      {kMgr, "log_level", "+3", true, LormErr_OK, ""},
      // A signed 32-bit text still reads in two's complement.
      {kMgr, "nr_workers", "-1", true, LormErr_InvalidArgument, "Value must in [0, 512], but curr is 4294967295"},
      {kMgr, "resync_qos_iops", "-1", true, LormErr_OK, ""},
      {kMgr, "resync_qos_iops", "4294967295", true, LormErr_OK, ""},
      {kMgr, "nr_workers", "0007", true, LormErr_OK, ""},
  };
  for (const auto& c : cases) {
    // The trailing word tells apart rows that differ in the flag alone, such as the two for kMds
    // with foo=1.
    SCOPED_TRACE(NodeTypeToStr(c.type) + " " + c.key + "=" + c.value + (c.check ? " check" : ""));
    // The call may rewrite its argument and the table is const, so each row works on a copy;
    // c.value stays available for the comparison below.
    std::string value = c.value;
    // Code and message come back together, while the normalised value comes back through the third
    // argument.
    auto [code, message] = ConfigTk::CheckKeyValueValid(c.type, c.key, value, c.check);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(message, c.message);
    // This also guards rows without a rewrite: for kMds 007 becomes 7, but +5 stays +5, and for
    // kMgr 0007 keeps its zeros.
    EXPECT_EQ(value, c.value_after.value_or(c.value));
  }
}

// Both limits belong to the range: 16 and 256 pass, while their neighbours 15 and 257 fail.
TEST(ConfigTk, RangeCheck) {
  struct Case {
    // Unsigned, so that the largest row is 4294967295 in the comparison and in the message, and
    // not -1.
    unsigned int value;
    LormErr code;
    std::string message;
  };
  // The word "untouched" is the text that the loop puts in before the call. Finding it again shows
  // that a successful check does not write to the message, which a caller may have filled already.
  const Case cases[] = {
      {16, LormErr_OK, "untouched"},
      {256, LormErr_OK, "untouched"},
      {15, LormErr_InvalidArgument, "Value must in [16, 256], but curr is 15"},
      {257, LormErr_InvalidArgument, "Value must in [16, 256], but curr is 257"},
      {4294967295u, LormErr_InvalidArgument, "Value must in [16, 256], but curr is 4294967295"},
  };
  for (const auto& c : cases) {
    // Set anew for each row, so that an error text from one row cannot be taken for the result of
    // the next.
    std::string message = "untouched";
    // The limits carry the suffix u to have the type of the value; the failing row is named by its
    // number, as no trace is set here.
    EXPECT_EQ(ConfigTk::RangeCheck(c.value, 16u, 256u, message), c.code) << c.value;
    EXPECT_EQ(message, c.message);
  }
}

}  // namespace
