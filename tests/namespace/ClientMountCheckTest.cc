// IsOnClientMount over a fake client module, alone and as the audit log's
// client-mount test.
#include "namespace/ClientMountCheck.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "common/toolkit/LogAuditInfo.h"
#include "common/toolkit/LogCapture.h"
#include "namespace/FakeClientMountPort.h"
#include "namespace/MountTree.h"

namespace {

// A client mount at <tree>/mnt whose module answers the entry-information
// request on mnt/answers only; mnt/silent is on the mount table but its file
// system does not answer.
class ClientMountCheckTest : public testing::Test {
 protected:
  ClientMountCheckTest() {
    answers_ = tree_.Dir("mnt/answers");
    silent_ = tree_.Dir("mnt/silent");
    outside_ = tree_.Dir("outside");
    port_.Answer(answers_, kLormIocGetEntryInfo, {});
    env_.port = &port_;
    env_.mounts_file = tree_.Table({MountTree::Line("/", tree_.At("mnt"))});
  }

  MountTree tree_;
  FakeClientMountPort port_;
  ClientMountEnv env_;
  std::string answers_, silent_, outside_;
};

TEST_F(ClientMountCheckTest, OnlyADirectoryTheClientAnswersForIsOnTheMount) {
  EXPECT_TRUE(IsOnClientMount(answers_, env_));
  EXPECT_FALSE(IsOnClientMount(silent_, env_));
  port_.Fail(silent_, kLormIocGetEntryInfo, EIO);
  EXPECT_FALSE(IsOnClientMount(silent_, env_));
  port_.calls.clear();
  EXPECT_FALSE(IsOnClientMount(outside_, env_));
  EXPECT_FALSE(IsOnClientMount(tree_.At("mnt/missing"), env_));
  EXPECT_TRUE(port_.calls.empty()) << "paths off the mount are never opened";
  EXPECT_EQ(port_.OpenCount(), 0u);
}

TEST_F(ClientMountCheckTest, AuditLogRefusesADirectoryOnTheMount) {
  LogCapture log;
  const LogAuditInfo::ClientMountTest on_mount = [this](const std::string& dir) { return IsOnClientMount(dir, env_); };
  EXPECT_FALSE(LogAuditInfo::CheckLogPath(answers_ + "/audit.log", on_mount));
  EXPECT_TRUE(LogAuditInfo::CheckLogPath(outside_ + "/audit.log", on_mount));
  EXPECT_EQ(log.Find("ERR", "Failed to create audit log file as " + answers_ + " is in lorm cluster").size(), 1u);
  EXPECT_EQ(port_.OpenCount(), 0u);
}

}  // namespace
