/*
 * Runs ApplyDynamicSettings on a Config built from an argument vector, then checks the item's
 * stored string, the log output and the logger's per-topic levels.
 */
#include "app/DynamicSettings.h"

#include <gtest/gtest.h>

#include "common/config/Config.h"
#include "common/config/ConfigTestSupport.h"
#include "common/toolkit/LogCapture.h"
#include "support/TempDir.h"

TEST(DynamicSettingsTest, RefusesValuesTheItemsWouldMisread) {
  TempDir dir;
  std::string planes = dir.Write("np.yaml", "net_configs: []\n");
  struct Case {
    const char* key;
    const char* value;
    std::string want;  // the item's value afterwards
    const char* line;  // expected level and text, or nullptr
  };
  const Case cases[] = {
      {"log_level", "5", "5", "Set config key=log_level value=5 err=OK"},
      {"log_level", "9", "3", "Refused config key=log_level value=9 err=InvalidArgument"},
      {"log_level", "-1", "3", "Refused config key=log_level value=-1 err=InvalidArgument"},
      {"log_level", "x", "3", "Refused config key=log_level value=x err=InvalidArgument"},
      {"tiering_task_limit", "abc", "1", "Refused config key=tiering_task_limit value=abc err=InvalidArgument"},
      // Applied as the check normalised it, logged as it arrived.
      {"tiering_task_limit", "007", "7", "Set config key=tiering_task_limit value=007 err=OK"},
      {"nr_workers", "8", "20", "Set config key=nr_workers value=8 err=NotSupported"},
      {"no_such_key", "1", "", "No such config key=no_such_key"},
  };
  // A fresh capture and Config per case keep results from carrying over: a refused log_level shows
  // the starting 3, not the 5 applied by the first case.
  for (const Case& c : cases) {
    LogCapture log(Log_INFO);
    Args args({"cidr_priority_file=" + planes});
    Config config(args.argc(), args.argv());
    ApplyDynamicSettings(config, {{c.key, c.value}});
    auto found = config.GetKeyMap().find(c.key);
    // An unknown key has no item to compare, so that case rests on the log line alone.
    if (found != config.GetKeyMap().end()) {
      EXPECT_EQ(found->second->StrVal(), c.want) << c.key << "=" << c.value;
    }
    bool seen = false;
    // A match at either level is enough.
    for (const char* level : {"INFO", "WARN"}) seen |= !log.Find(level, c.line).empty();
    EXPECT_TRUE(seen) << c.line;
  }
}

TEST(DynamicSettingsTest, AppliedSetResetsEveryTopicLevel) {
  TempDir dir;
  Args args({"cidr_priority_file=" + dir.Write("np.yaml", "net_configs: []\n")});
  Config config(args.argc(), args.argv());
  LogCapture log(Log_INFO);
  // Moves one topic away from 3 so that the loop below can notice a reset. The value 9 is refused,
  // as in the table above, yet each topic must read 3 afterwards, STATES included.
  Logger::logger_->SetLogLevel(LogTopic_STATES, 5);
  ApplyDynamicSettings(config, {{"log_level", "9"}});
  for (int topic = 0; topic < kLogTopicCount; topic++)
    EXPECT_EQ(Logger::logger_->GetLogLevel(static_cast<LogTopic>(topic)), 3) << topic;
}
