/*
 * Exercises how an agent configuration takes new settings at run time: checking a single key,
 * applying a whole map, and the log lines that applying and printing leave behind. The fixture
 * puts a logger with its own file into the process-wide Logger::logger_, the tests act on config_,
 * and LogText then reads that file back. LogText returns a snapshot, so a test has to do its
 * logging before calling it.
 */
#include <gtest/gtest.h>

#include <map>

#include "common/config/AgentConfig.h"
#include "common/toolkit/Logger.h"
#include "support/TempDir.h"

namespace {

// An AgentConfig with a process logger writing into a temporary file.
class DynamicSettings : public ::testing::Test {
 protected:
  void SetUp() override { Logger::logger_ = std::make_unique<Logger>(Log_CTX, log_path_); }
  // gtest calls TearDown before it destroys the fixture, so the logger is gone before dir_ is.
  void TearDown() override { Logger::logger_.reset(); }
  std::string LogText() { return ReadWholeFile(log_path_); }

  // Has to stay above log_path_: members are initialised in declaration order, and log_path_ calls
  // dir_.File.
  TempDir dir_;
  std::string log_path_ = dir_.File("log");
  AgentConfig config_;
};

TEST_F(DynamicSettings, DynamicCheck) {
  struct Case {
    std::string key;
    std::string value;
    bool check_value;
    LormErr result;
    std::string normalised;
  };
  // With check_value off, the refusal of conn_mgr_port and the number format check both fall away,
  // but an unknown key still fails.
  const Case cases[] = {
      {"log_level", "5", true, LormErr_OK, "5"},
      {"conn_mgr_port", "7000", true, LormErr_NotSupported, "7000"},
      {"conn_mgr_port", "7000", false, LormErr_OK, "7000"},
      {"no_such_key", "1", true, LormErr_DontExist, "1"},
      {"no_such_key", "1", false, LormErr_DontExist, "1"},
      {"tiering_task_limit", "007", true, LormErr_OK, "7"},
      {"tiering_task_limit", "-1", true, LormErr_InvalidArgument, "-1"},
      {"tiering_task_limit", "abc", false, LormErr_OK, "abc"},
  };
  for (const auto& c : cases) {
    // DynamicCheck can rewrite its argument, so it gets a copy: "007" comes back as "7", while the
    // refused "-1" comes back unchanged.
    std::string value = c.value;
    EXPECT_EQ(config_.DynamicCheck(c.key, value, c.check_value), c.result) << c.key << "=" << c.value;
    EXPECT_EQ(value, c.normalised) << c.key << "=" << c.value;
  }
  // The accepted "007" was only checked, not stored: the item still holds 1.
  EXPECT_EQ(config_.tiering_task_limit.Val(), 1u);
}

TEST_F(DynamicSettings, SetAppliesDynamicKeysRefusesStaticOnesAndResetsLevels) {
  // Starts the topic at a level other than 5, so that the 5 expected below can only come from
  // applying log_level.
  Logger::logger_->SetLogLevel(LogTopic_QUOTA, 1);
  std::map<std::string, std::string> settings = {
      {"log_level", "5"},         {"nr_conn_socks_pernode", "6"}, {"conn_mgr_port", "1"},
      {"tiering_task_limit", "abc"}, {"bucketlink_task_limit", "4"}, {"no_such_key", "1"},
      {"log_audit", "x"},         {"cidr_priority", "y"},
  };
  config_.DynamicSetConfig(settings);
  EXPECT_EQ(config_.log_level.Val(), 5);
  EXPECT_EQ(config_.conn_mgr_port.Val(), 7000);
  // Applying does not refuse malformed numbers: "abc" is logged as OK and stored as 0, replacing
  // the 1.
  EXPECT_EQ(config_.tiering_task_limit.Val(), 0u);
  EXPECT_EQ(config_.bucketlink_task_limit.Val(), 4u);
  EXPECT_EQ(Logger::logger_->GetLogLevel(LogTopic_QUOTA), 5);

  std::string log = LogText();
  for (const char* line : {"Set config key=log_level value=5 err=OK", "Config not changed key=nr_conn_socks_pernode",
                           "Set config key=conn_mgr_port value=1 err=NotSupported",
                           "Set config key=tiering_task_limit value=abc err=OK",
                           "Set config key=bucketlink_task_limit value=4 err=OK", "No such config key=no_such_key"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  // These two keys are passed over without a trace, unlike no_such_key, which gets a line of its
  // own.
  EXPECT_EQ(log.find("log_audit"), std::string::npos);
  EXPECT_EQ(log.find("cidr_priority"), std::string::npos);
}

TEST_F(DynamicSettings, SecretsAreMaskedWhereverConfigurationIsLogged) {
  ASSERT_EQ(config_.etcd_user_password.InitStr("hunter2", true, nullptr), LormErr_OK);
  config_.PrintConfig();
  std::map<std::string, std::string> settings = {{"etcd_user_password", "swordfish"}};
  config_.DynamicSetConfig(settings);
  EXPECT_EQ(config_.etcd_user_password.Val(), "hunter2");

  std::string log = LogText();
  EXPECT_EQ(log.find("hunter2"), std::string::npos) << log;
  EXPECT_EQ(log.find("swordfish"), std::string::npos) << log;
  // The masked lines must be present, otherwise an empty log would satisfy the two absence checks
  // above.
  EXPECT_NE(log.find("etcd_user_password: ******"), std::string::npos) << log;
  EXPECT_NE(log.find("Set config key=etcd_user_password value=****** err=NotSupported"), std::string::npos) << log;
}

TEST_F(DynamicSettings, PrintConfigListsEveryKeyInByteOrder) {
  config_.PrintConfig();
  std::string log = LogText();
  size_t count = log.find("The config item size is " + std::to_string(config_.GetKeyMap().size()));
  size_t first = log.find("bucketlink_task_limit: 1");
  size_t second = log.find("calc_threshold_ms: 1500");
  // The line end right after the blank pins an empty value; a path there would not match.
  size_t third = log.find("cfg_file: \n");
  size_t human = log.find("s3_aws_sfile_size: 50M");
  // npos is the largest size_t, so a missing line could slip through the order comparisons below;
  // these assertions stop the test first.
  ASSERT_NE(count, std::string::npos) << log;
  ASSERT_NE(first, std::string::npos) << log;
  ASSERT_NE(second, std::string::npos) << log;
  ASSERT_NE(third, std::string::npos) << log;
  EXPECT_NE(human, std::string::npos) << log;
  EXPECT_LT(count, first);
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
}

}  // namespace
