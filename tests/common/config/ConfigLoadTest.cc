/*
 * Checks how a configuration load merges built-in defaults, a file and command-line arguments, and
 * which inputs make it fail with which exact text. Most tests build key=value texts, run them
 * through the fixture's load helpers, and compare either the resulting key map or the text of the
 * thrown error. Table rows listing keys, flags and defaults are merged and matched against the key
 * map in both directions, so an added or removed key shows up. The last tests call the underlying
 * initialisation directly to vary strictness and prefix handling. Files live in a temporary
 * directory owned by each test, so tests do not see each other's files.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <optional>
#include <set>

#include "common/config/Config.h"
#include "common/toolkit/NamedException.h"
#include "common/config/ConfigTestSupport.h"
#include "support/TempDir.h"

namespace {

// Loads a Config from arguments and, when given, a configuration file; every
// load names an (empty) network-plane file, which the agent requires.
class ConfigLoad : public ::testing::Test {
 protected:
  // Both helper arguments go in front of the caller's, giving the order cfg_file,
  // cidr_priority_file, then args. Because the last argument wins, a test can still override the
  // plane file by passing its own cidr_priority_file.
  std::vector<std::string> Arguments(std::vector<std::string> args, const std::optional<std::string>& file) {
    args.insert(args.begin(), "cidr_priority_file=" + plane_);
    if (file) args.insert(args.begin(), "cfg_file=" + dir_.Write("agent.conf", *file));
    return args;
  }
  // The argument vector is destroyed when this returns, while the Config lives on, so the tests
  // rely on a loaded Config not reading argv any more.
  std::unique_ptr<Config> Load(std::vector<std::string> args, const std::optional<std::string>& file = {}) {
    Args argv(Arguments(std::move(args), file));
    return std::make_unique<Config>(argv.argc(), argv.argv());
  }
  // The text of the configuration error, or "" when the load succeeded.
  std::string LoadError(std::vector<std::string> args, const std::optional<std::string>& file = {}) {
    // Only InvalidConfigException is turned into text; an exception of another type escapes and
    // fails the running test. The loaded Config is dropped at once, since only the outcome matters
    // here.
    try {
      Load(std::move(args), file);
    } catch (const InvalidConfigException& e) {
      return e.what();
    }
    return "";
  }

  // Must stay declared before plane_, whose initialiser calls dir_.Write; members are initialised
  // in declaration order.
  TempDir dir_;
  std::string plane_ = dir_.Write("net_plane.yaml", "");
};

TEST_F(ConfigLoad, ArgumentsOverFileOverDefaults) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::optional<std::string> file;
    std::string key;
    std::string value;
  };
  const Case cases[] = {
      {"argument beats file", {"log_level=4"}, "log_level = 2\n", "log_level", "4"},
      {"file beats default", {}, "log_level = 2\n", "log_level", "2"},
      {"default", {}, std::nullopt, "log_level", "3"},
      {"last file line wins", {}, "log_level=1\nlog_level=2\n", "log_level", "2"},
      {"last argument wins", {"log_level=1", "log_level=5"}, "log_level=2\n", "log_level", "5"},
      {"file lines are trimmed", {}, " log_level=4\t\r\n", "log_level", "4"},
      {"comment line", {}, "#log_level=5\n   # log_level=5\n", "log_level", "3"},
      {"hash inside a value", {}, "cluster_addr = 10.0.0.1 # main\n", "cluster_addr", "10.0.0.1 # main"},
      {"key without equals", {}, "log_file\n", "log_file", ""},
      {"arguments are not trimmed", {"cluster_addr= a "}, std::nullopt, "cluster_addr", " a "},
      {"cfg_file in the file has no effect", {}, "cfg_file=/elsewhere\n", "cfg_file", ""},
      {"agent key from argument", {"nr_workers=8"}, std::nullopt, "nr_workers", "8"},
      {"agent key from file", {}, "nr_sub_workers = 12\n", "nr_sub_workers", "12"},
      {"number with leading zeros", {"http_port=08000"}, std::nullopt, "http_port", "8000"},
      {"number with text behind it", {}, "websrv_port = 8001 # receiver\n", "websrv_port", "8001"},
      {"minus one as the largest unsigned", {"nr_workers=-1"}, std::nullopt, "nr_workers", "4294967295"},
      {"argument number after a blank", {"query_interval= 7"}, std::nullopt, "query_interval", "7"},
      {"flag that reads as false", {"prefer_ipv6=maybe"}, std::nullopt, "prefer_ipv6", "false"},
      {"common default replaced by the agent's", {}, std::nullopt, "log_file", "/var/log/lorm-agent.log"},
      {"replaced default still set by the file", {}, "conn_subnet_filter_file=/x\n", "conn_subnet_filter_file", "/x"},
      {"empty log file", {"log_file="}, std::nullopt, "log_file", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row gets a fresh Config. A row without a file passes no cfg_file argument, so the
    // agent.conf written by an earlier row has no influence on it.
    auto config = Load(c.args, c.file);
    std::string expected = c.value;
    // The fixture itself passes cfg_file, so the key holds that path and not the row's value. This
    // shows that a cfg_file line inside the file does not replace the argument.
    if (c.key == "cfg_file" && c.file) expected = dir_.File("agent.conf");
    EXPECT_EQ(config->GetKeyMap().at(c.key)->StrVal(), expected);
    // The KV map collects unknown keys in a loose load; here the load is strict, so nothing may be
    // left in it.
    EXPECT_TRUE(config->GetKVMap().empty());
  }
}

// An absent file is no error: the load goes on with arguments and defaults.
TEST_F(ConfigLoad, MissingConfigurationFileIsIgnored) {
  auto config = Load({"cfg_file=" + dir_.File("absent.conf"), "log_level=4"});
  EXPECT_EQ(config->log_level.Val(), 4);
  // The key keeps the path as given even though nothing was read from it.
  EXPECT_EQ(config->cfg_file.Val(), dir_.File("absent.conf"));
}

// A file that cannot be read leaves two traces, a stored reason and one warning on stderr. A file
// that was read, or none named at all, must leave neither.
TEST_F(ConfigLoad, UnreadConfigurationFileIsNoted) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string reason;
  };
  const std::string folder = dir_.File("conf.d");
  // Asserted because without the folder its row would report a missing file instead of a
  // directory.
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  // The reasons are the system's error texts. The "below a file" row uses a regular file as if it
  // were a folder, which gives "Not a directory" rather than "No such file or directory".
  const Case cases[] = {
      {"missing file", {"cfg_file=" + dir_.File("absent.conf")}, "No such file or directory"},
      {"folder", {"cfg_file=" + folder}, "Is a directory"},
      {"below a file", {"cfg_file=" + dir_.Write("plain", "") + "/agent.conf"}, "Not a directory"},
      {"readable file", {"cfg_file=" + dir_.Write("ok.conf", "log_level=2\n")}, ""},
      {"no file named", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Capturing starts right before the load and ends right after it, so the comparison sees only
    // what the load wrote. Each capture has to be ended before the next row starts another.
    testing::internal::CaptureStderr();
    auto config = Load(c.args);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(config->CfgFileUnreadReason(), c.reason);
    // args[0] is the complete "cfg_file=path" text, which the warning repeats as it stands. It is
    // evaluated only when a reason is expected, which matters for the last row, whose args are
    // empty.
    EXPECT_EQ(said, c.reason.empty() ? "" : "WARN: Config file not read, defaults and arguments apply. " + c.args[0] +
                                                " reason=" + c.reason + "\n");
  }
}

// The file that was not read is named before a later step of the load
// fails, whose error would otherwise be all there is to see.
TEST_F(ConfigLoad, UnreadConfigurationFileIsNamedBeforeALaterError) {
  const std::string absent = dir_.File("absent.conf");
  testing::internal::CaptureStderr();
  // This cidr_priority_file comes after the fixture's own and wins, so the load first skips the
  // absent configuration file and then fails on the plane file.
  const std::string error = LoadError({"cfg_file=" + absent, "cidr_priority_file=" + dir_.File("no-planes.yaml")});
  const std::string said = testing::internal::GetCapturedStderr();
  // Some error is enough here; the exact text for a missing plane file is checked by
  // MissingNetworkPlaneFileStopsTheLoad.
  EXPECT_NE(error, "");
  EXPECT_EQ(said, "WARN: Config file not read, defaults and arguments apply. cfg_file=" + absent +
                      " reason=No such file or directory\n");
}

// The texts are compared in full, so rewording a message or changing the order of the checks
// breaks a row.
TEST_F(ConfigLoad, ErrorTexts) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::optional<std::string> file;
    std::string error;
  };
  // The rows also fix the order of checks. Arguments are validated before the file is read, so
  // nr_workers=many is reported although the file holds an unknown key. Of zz and aa the error
  // names aa, by key order and not by position. Task settings are refused like unknown keys even
  // though the key map contains them. Text without an equals sign is taken as the key, so for
  // etcd_user_password whatever follows the name is printed as asterisks.
  const Case cases[] = {
      {"blank before a key", {" log_level=4"}, std::nullopt, "The config argument ' log_level' is invalid"},
      {"first unknown key in key order", {"zz=1", "aa=1"}, std::nullopt, "The config argument 'aa' is invalid"},
      {"empty key", {"=5"}, std::nullopt, "The config argument '' is invalid"},
      {"unknown key in the file", {}, "log_level=2\nno_such_key = 1\n", "The config argument 'no_such_key' is invalid"},
      {"task setting from argument", {"tiering_task_limit=2"}, std::nullopt,
       "The config argument 'tiering_task_limit' is invalid"},
      {"task setting from file", {}, "bucketlink_task_limit=2\n", "The config argument 'bucketlink_task_limit' is invalid"},
      {"rejected argument before the file is read", {"s3_aws_multi_buffer_size=512K"}, "no_such_key=1\n",
       "The value of cfg argument 's3_aws_multi_buffer_size' is invalid"},
      {"rejected value in the file", {}, "s3_aws_sfile_size = 1.5M\n",
       "The value of cfg argument 's3_aws_sfile_size' is invalid"},
      {"argument number without digits", {"http_port=abc"}, std::nullopt,
       "The value of cfg argument 'http_port' is invalid"},
      {"empty number in the file", {}, "conn_mgr_port=\n", "The value of cfg argument 'conn_mgr_port' is invalid"},
      {"sign alone", {"local_node_id=-"}, std::nullopt, "The value of cfg argument 'local_node_id' is invalid"},
      {"dynamic number from the file", {}, "log_level = debug\n", "The value of cfg argument 'log_level' is invalid"},
      {"size number without digits", {"queue_threshold_ms=M"}, std::nullopt,
       "The value of cfg argument 'queue_threshold_ms' is invalid"},
      {"bad number before the file is read", {"nr_workers=many"}, "no_such_key=1\n",
       "The value of cfg argument 'nr_workers' is invalid"},
      {"secret after a mistyped separator", {"etcd_user_password:hunter2"}, std::nullopt,
       "The config argument 'etcd_user_password******' is invalid"},
      {"secret in a mistyped file line", {}, "etcd_user_password hunter2\n",
       "The config argument 'etcd_user_password******' is invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A load that unexpectedly succeeds returns "", which no row expects, so it fails here too.
    EXPECT_EQ(LoadError(c.args, c.file), c.error);
  }
}

// A file named like the configuration file plus ".tmpfile" makes a strict load refuse to start,
// even though the configuration file itself is readable. The loose load further down accepts the
// same situation.
TEST_F(ConfigLoad, LeftOverRewriteFileStopsTheLoad) {
  std::string conf = dir_.Write("agent.conf", "log_level=2\n");
  dir_.Write("agent.conf.tmpfile", "log_level=5\n");
  EXPECT_EQ(LoadError({"cfg_file=" + conf}), "Temp config file '" + conf + ".tmpfile' exists!");
}

TEST_F(ConfigLoad, MissingNetworkPlaneFileStopsTheLoad) {
  EXPECT_EQ(LoadError({"cidr_priority_file=" + dir_.File("none.yaml")}), "Failed to open file: " + dir_.File("none.yaml"));
  // An empty value counts as set: the load tries to open "" and does not fall back to the default
  // path.
  EXPECT_EQ(LoadError({"cidr_priority_file="}), "Failed to open file: ");
}

// Checks suffixes and limits of the two size settings through the parsed number, as the printed
// form keeps the suffix: the default "50M" prints as "50M".
TEST_F(ConfigLoad, SizeConverters) {
  struct Case {
    std::string arg;
    std::optional<unsigned long> value;  // empty: rejected
  };
  // The buffer size accepts 1M to 1G inclusive: 1025M is 1074790400, above 1073741824, and 512K is
  // 524288, below 1048576. Zero is refused there but valid for s3_aws_sfile_size, which is why
  // rejection is an empty optional and not 0. A leading zero, as in 04k, is refused here, unlike
  // in plain numbers such as http_port=08000.
  const Case cases[] = {
      {"s3_aws_multi_buffer_size=1M", 1048576},       {"s3_aws_multi_buffer_size=1G", 1073741824},
      {"s3_aws_multi_buffer_size=1048576", 1048576},  {"s3_aws_multi_buffer_size=1025M", {}},
      {"s3_aws_multi_buffer_size=2G", {}},            {"s3_aws_multi_buffer_size=512K", {}},
      {"s3_aws_multi_buffer_size=0", {}},             {"s3_aws_sfile_size=0", 0},
      {"s3_aws_sfile_size=4k", 4096},                 {"s3_aws_sfile_size=1.5M", {}},
      {"s3_aws_sfile_size=04k", {}},                  {"s3_aws_sfile_size=16e", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    std::string key = c.arg.substr(0, c.arg.find('='));
    if (!c.value) {
      EXPECT_EQ(LoadError({c.arg}), "The value of cfg argument '" + key + "' is invalid");
      continue;
    }
    auto config = Load({c.arg});
    // The map hands out base pointers, so the typed item is needed to reach the number. The item
    // belongs to config and is valid only while config lives.
    auto* item = dynamic_cast<BaseConfig<unsigned long>*>(config->GetKeyMap().at(key));
    // Stops the test if the setting is not stored as unsigned long, before the null pointer would
    // be used.
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->Val(), *c.value);
  }
}

// The keys and defaults as the catalogue tables give them.
struct KeyRow {
  std::string key;
  bool dynamic;
  // Compared with Default(), the text the item was registered with, while printed is compared with
  // StrVal() of the current value. The two agree in the rows below but are checked separately.
  std::string default_str;
  std::string printed;  // StrVal() of the default value
};

// The table is built on the first call and lives until the program ends, so callers may keep
// pointers to it. Its log_file and conn_subnet_filter_file rows are replaced when AgentRows
// follows in the list.
const std::vector<KeyRow>& CommonRows() {
  static const std::vector<KeyRow> rows = {
      {"cfg_file", false, "", ""},
      {"log_level", true, "3", "3"},
      {"log_file", false, "", ""},
      {"conn_mgr_port", false, "7000", "7000"},
      {"conn_mgr_port_udp", false, "7000", "7000"},
      {"conn_mds_port", false, "7001", "7001"},
      {"conn_mds_port_udp", false, "7001", "7001"},
      {"conn_oss_port", false, "7002", "7002"},
      {"conn_oss_port_udp", false, "7002", "7002"},
      {"conn_agent_port_udp", false, "7003", "7003"},
      {"conn_client_port_udp_base", false, "7004", "7004"},
      {"conn_user_port_udp_base", false, "7100", "7100"},
      {"conn_user_port_udp_shift", false, "60", "60"},
      {"nr_conn_socks_pernode", true, "6", "6"},
      {"conn_fallback_secs", true, "900", "900"},
      {"rdma_buf_size", false, "32768", "32768"},
      {"rdma_buf_num", false, "40", "40"},
      {"tcp_buf_size", false, "4194304", "4194304"},
      {"rdma_tos", false, "0", "0"},
      {"conn_subnet_filter_file", false, "/etc/lorm/net", "/etc/lorm/net"},
      {"conn_ip_whitelist_file", false, "", ""},
      {"conn_ip_whitelist", false, "", ""},
      {"conn_auth_file", false, "", ""},
      {"conn_rdma_excluded_ips", false, "", ""},
      {"cluster_addr", false, "", ""},
      {"zone_id", false, "0", "0"},
      {"interval_update_osd_states", true, "0", "0"},
      {"local_ip", false, "", ""},
      {"timeout_osd_pending", false, "15", "15"},
      {"local_node_id", false, "0", "0"},
      {"timeout_loop_sleep", true, "3", "3"},
      {"timeout_sock_send", true, "0", "0"},
      {"timeout_sock_recv", true, "0", "0"},
      {"timeout_sock_conn_ms", true, "5000", "5000"},
      {"timeout_recv_polling_ms", true, "5000", "5000"},
      {"rdma_timeout_ms", true, "1000", "1000"},
      {"rdma_conn_timeout_ms", true, "1000", "1000"},
      {"tcp_keep_idle_secs", true, "3", "3"},
      {"tcp_keep_interval_secs", true, "1", "1"},
      {"tcp_keep_count", true, "3", "3"},
      {"prefer_ipv6", false, "false", "false"},
      {"s3_aws_file_executor_nr", false, "32", "32"},
      {"s3_aws_sfile_size", false, "50M", "50M"},
      {"s3_aws_multi_buffer_size", false, "8M", "8M"},
      {"s3_aws_multi_executor_nr", false, "32", "32"},
      {"s3_aws_client_max_connections", false, "256", "256"},
      {"s3_aws_client_request_timeout_ms", false, "300000", "300000"},
      {"enable_multi_channel", false, "false", "false"},
      {"queue_threshold_ms", true, "500", "500"},
      {"calc_threshold_ms", true, "1500", "1500"},
      {"etcd_user_name", false, "", ""},
      {"etcd_user_password", false, "", ""},
      {"resync_oplog_delay_ignore_readonly_io", true, "true", "true"},
      {"rlimit_nofile", false, "50000000", "50000000"},
      {"cidr_priority_file", false, "/etc/lorm/net_plane.yaml", "/etc/lorm/net_plane.yaml"},
      {"yaml_cfg_file", false, "", ""},
  };
  return rows;
}

// Kept apart from the common rows; a loaded Config and a bare AgentConfig both have to hold these
// keys.
const std::vector<KeyRow>& TaskRows() {
  static const std::vector<KeyRow> rows = {
      {"tiering_task_limit", true, "1", "1"},
      {"bucketlink_task_limit", true, "1", "1"},
      {"projectquota_task_limit", true, "1", "1"},
      {"nr_parallel_strips_per_file", true, "16", "16"},
  };
  return rows;
}

// The first two rows repeat keys of CommonRows with other defaults, so this table must come after
// it in the list given to ExpectKeyMap. Another repeated key would also change the 2 subtracted in
// the size check.
const std::vector<KeyRow>& AgentRows() {
  static const std::vector<KeyRow> rows = {
      {"log_file", false, "/var/log/lorm-agent.log", "/var/log/lorm-agent.log"},
      {"conn_subnet_filter_file", false, "/etc/lorm/net-agent", "/etc/lorm/net-agent"},
      {"nr_workers", false, "20", "20"},
      {"nr_sub_workers", false, "32", "32"},
      {"websrv_nr_workers", false, "128", "128"},
      {"client_stats_interval_sec", false, "10", "10"},
      {"sla_data_interval_sec", false, "5", "5"},
      {"max_high_res_stats_num", false, "60", "60"},
      {"http_port", false, "8000", "8000"},
      {"websrv_port", false, "8001", "8001"},
      {"query_interval", false, "5", "5"},
  };
  return rows;
}

// Expects the key map to hold exactly the rows, later rows overriding earlier.
void ExpectKeyMap(const AbstractConfig& config, const std::vector<const std::vector<KeyRow>*>& tables,
                  const std::set<std::string>& skip_value = {}) {
  // Merges the tables by key, so that log_file ends up with the agent's "/var/log/lorm-agent.log"
  // and not the common "".
  std::map<std::string, KeyRow> expected;
  for (const auto* table : tables)
    for (const auto& row : *table) expected.insert_or_assign(row.key, row);
  std::set<std::string> registered;
  for (const auto& [key, item] : config.GetKeyMap()) {
    registered.insert(key);
    auto row = expected.find(key);
    // A key missing from the tables is reported and skipped, so one run lists all unexpected keys.
    if (row == expected.end()) {
      ADD_FAILURE() << "unexpected key " << key;
      continue;
    }
    SCOPED_TRACE(key);
    // A null item ends this function at once, leaving later keys unchecked; the caller carries on
    // after the call.
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->Key(), key);
    EXPECT_EQ(item->Default(), row->second.default_str);
    EXPECT_EQ(item->IsDynamic(), row->second.dynamic);
    // A skipped key is spared only the comparison of its current value; its name, default and
    // dynamic flag are still checked.
    if (!skip_value.count(key)) {
      EXPECT_EQ(item->StrVal(), row->second.printed);
    }
  }
  // The loop above finds surplus keys; this one finds keys the tables promise but the map lacks.
  for (const auto& [key, row] : expected) EXPECT_TRUE(registered.count(key)) << "missing key " << key;
}

TEST(ConfigDefaults, AgentConfigHoldsTheCommonAndTaskKeys) {
  AgentConfig config;
  ExpectKeyMap(config, {&CommonRows(), &TaskRows()});
  // The defaults must be parsed as well as stored as text: 50M is 50 * 1048576 = 52428800, and 8M
  // is 8388608.
  EXPECT_EQ(config.s3_aws_sfile_size.Val(), 52428800u);
  EXPECT_EQ(config.s3_aws_multi_buffer_size.Val(), 8388608u);
  EXPECT_EQ(config.rlimit_nofile.Val(), 50000000u);
  EXPECT_TRUE(config.resync_oplog_delay_ignore_readonly_io.Val());
  // Without a load the hash is still 0 and the YAML node null.
  EXPECT_EQ(config.conn_auth_hash_, 0u);
  EXPECT_TRUE(config.yaml_cfg_.IsNull());
}

TEST_F(ConfigLoad, ConfigHoldsEveryKeyWithItsDefault) {
  auto config = Load({});
  // cidr_priority_file is exempt from the value check because the fixture passes its own path, so
  // the current value differs from the default.
  ExpectKeyMap(*config, {&CommonRows(), &TaskRows(), &AgentRows()}, {"cidr_priority_file"});
  // Two agent rows override common ones instead of adding keys: 56 + 4 + 11 - 2 = 69 entries.
  EXPECT_EQ(config->GetKeyMap().size(), CommonRows().size() + TaskRows().size() + AgentRows().size() - 2);
  EXPECT_EQ(config->nr_workers.Val(), 20u);
  EXPECT_EQ(config->http_port.Val(), 8000);
  EXPECT_EQ(config->nr_parallel_strips_per_file.Val(), 16u);
  // Key map entries point at the members others read.
  EXPECT_EQ(config->GetKeyMap().at("log_file"), &config->log_file);
  EXPECT_EQ(config->GetKeyMap().at("tiering_task_limit"), &config->tiering_task_limit);
  EXPECT_EQ(config->GetKeyMap().at("cfg_file"), &config->cfg_file);
}

// A load with the frame's switches exposed.
class FrameConfig : public AbstractConfig {
 public:
  // Init runs after the base constructor and gets the same arguments. An InvalidConfigException it
  // throws leaves the constructor, so no half-loaded object reaches a test.
  FrameConfig(Args& args, bool strict, bool prefix_mode) : AbstractConfig(args.argc(), args.argv()) {
    Init(args.argc(), args.argv(), strict, prefix_mode);
  }
};

// In prefix mode most arguments need a leading "--", while file keys are written without it and
// are matched as if they had it.
TEST(ConfigFrame, PrefixModeMatchesPrefixedArgumentsAndFileKeys) {
  TempDir dir;
  std::string conf = dir.Write("srv.conf", "log_level=2\nconn_mgr_port=7100\n");
  // Covers the three kinds of key: log_level is known only with the prefix, rlimit_nofile only
  // without it, and s3_aws_client_request_timeout_ms under both names. The argument --log_level=4
  // also beats log_level=2 from the file.
  Args args({"--cfg_file=" + conf, "rlimit_nofile=100", "--log_level=4", "s3_aws_client_request_timeout_ms=5"});
  FrameConfig config(args, true, true);
  EXPECT_EQ(config.log_level.Val(), 4);
  EXPECT_EQ(config.conn_mgr_port.Val(), 7100);
  EXPECT_EQ(config.rlimit_nofile.Val(), 100u);
  EXPECT_EQ(config.s3_aws_client_request_timeout_ms.Val(), 5u);
  const auto& keys = config.GetKeyMap();
  // Both names lead to the same item, so setting either one changes the one value.
  EXPECT_EQ(keys.at("--s3_aws_client_request_timeout_ms"), keys.at("s3_aws_client_request_timeout_ms"));
  EXPECT_EQ(keys.count("log_level"), 0u);
  EXPECT_EQ(keys.count("--rlimit_nofile"), 0u);

  struct Case {
    std::vector<std::string> args;
    std::string file;
    std::string error;
  };
  // In the last row the file's rlimit_nofile is looked up as "--rlimit_nofile", which does not
  // exist, so the error shows the prefixed name. In this mode the setting can be given as an
  // argument but not in the file.
  const Case cases[] = {
      {{"--rlimit_nofile=100"}, "", "The config argument '--rlimit_nofile' is invalid"},
      {{"log_level=4"}, "", "The config argument 'log_level' is invalid"},
      {{}, "rlimit_nofile=1\n", "The config argument '--rlimit_nofile' is invalid"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> texts = c.args;
    // Every row names a file, an empty one where the argument is at fault, so the rows differ only
    // in the part under test.
    texts.push_back("--cfg_file=" + dir.Write("case.conf", c.file));
    Args case_args(texts);
    try {
      FrameConfig loaded(case_args, true, true);
      // Reached only when the load did not throw; prints the error that was expected.
      ADD_FAILURE() << c.error;
    } catch (const InvalidConfigException& e) {
      EXPECT_EQ(e.what(), c.error);
    }
  }
}

TEST(ConfigFrame, LooseLoadToleratesWhatAStrictOneRefuses) {
  TempDir dir;
  std::string conf = dir.Write("srv.conf", "log_level=2\nzz_file_key=1\n");
  dir.Write("srv.conf.tmpfile", "");
  // Combines an unknown argument, an unknown file key, a leftover ".tmpfile" and a size above the
  // 1G limit, the first three of which would each stop a strict load.
  Args args({"cfg_file=" + conf, "aa_unknown=x", "s3_aws_multi_buffer_size=2G"});
  FrameConfig config(args, false, false);
  EXPECT_EQ(config.log_level.Val(), 2);
  // The rejected 2G is dropped without an error and the default stays: 8M, or 8388608.
  EXPECT_EQ(config.s3_aws_multi_buffer_size.Val(), 8388608u);
  // Unknown keys from both the arguments and the file are collected here with their values, so a
  // caller can still look at them.
  EXPECT_EQ(config.GetKVMap(), (serde::KeyValueMap{{"aa_unknown", "x"}, {"zz_file_key", "1"}}));
}

}  // namespace
