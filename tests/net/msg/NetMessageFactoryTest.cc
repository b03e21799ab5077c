#include "net/msg/NetMessageFactory.h"

#include <gtest/gtest.h>

#include "net/msg/MsgFrame.h"
#include "net/msg/TestCatalogue.h"
#include "net/msg/TestMessages.h"

namespace {

TEST(NetMessageFactoryTest, Smoke) {
  NetMessageFactory factory(&CreateTestMessage);
  testmsg::KitchenSinkRespMsg msg;
  auto frame = MsgLib::CreateMsgBuf(msg);
  auto back = factory.CreateMessage(frame.data(), frame.size());
  EXPECT_EQ(back->msg_type, 1018);
}

}  // namespace
