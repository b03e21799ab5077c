/*
 * Drives NetMessageFactory both ways: from a bare type number, and from a frame that MsgLib
 * encoded and a test may have damaged. The fixture owns a temporary directory, a logger writing
 * there and a factory over the test catalogue; Receive encodes and decodes in one step, and Log
 * reads back what the factory reported. A rejected frame still gives an object, marked by msg_type
 * 0, so the tests check that field rather than look for null.
 */
#include "net/msg/NetMessageFactory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <typeinfo>
#include <vector>

#include "common/toolkit/Logger.h"
#include "net/msg/MsgFrame.h"
#include "net/msg/TestCatalogue.h"
#include "net/msg/TestMessages.h"
#include "support/TempDir.h"

namespace {

using Bytes = std::vector<char>;

// A factory over the test catalogue, with the general topic logged to a file.
class NetMessageFactoryTest : public testing::Test {
 protected:
  void SetUp() override {
    Logger::logger_.reset();
    Logger::Install(std::make_unique<Logger>(5, dir_.File("log")));
  }
  // Runs before the members are destroyed, so the logger is gone before dir_ is.
  void TearDown() override { Logger::logger_.reset(); }
  std::string Log() {
    // A null argument flushes every open output stream, so lines still held in stdio buffers reach
    // the file before it is read.
    fflush(nullptr);
    return ReadWholeFile(dir_.File("log"));
  }
  std::unique_ptr<NetMessage> Receive(const NetMessage& msg) {
    Bytes frame = MsgLib::CreateMsgBuf(msg);
    return factory_.CreateMessage(frame.data(), frame.size());
  }

  TempDir dir_;
  NetMessageFactory factory_{&CreateTestMessage};
};

TEST_F(NetMessageFactoryTest, CreatesByTableOrder) {
  EXPECT_EQ(typeid(*factory_.CreateMessage(1018)), typeid(testmsg::KitchenSinkRespMsg));
  EXPECT_EQ(typeid(*factory_.CreateMessage(1045)), typeid(testmsg::AckedMsg));  // the agent's own table
  // The response lookup gives null for a type outside its table, unlike CreateMessage, which gives
  // an object of type 0.
  EXPECT_EQ(factory_.CreateResponseMessage(1045), nullptr);
  EXPECT_EQ(factory_.CreateMessage(1017)->msg_type, 0);  // sent only
  auto unknown = factory_.CreateMessage(9999);
  EXPECT_EQ(unknown->msg_type, 0);
  EXPECT_EQ(typeid(*unknown), typeid(SimpleMsg));
  auto fresh = factory_.CreateMessage(2001);
  EXPECT_EQ(fresh->compat_flags, 0x01);
  EXPECT_EQ(fresh->user_id, 0xFFFFFFFFu);
}

TEST_F(NetMessageFactoryTest, ReceivedHeaderIsCopiedBeforeDecoding) {
  testmsg::MirroredMkMsg sent;
  sent.target_id = 12;
  sent.sequence = 77;
  sent.path = "x";
  auto got = Receive(sent);
  ASSERT_EQ(got->msg_type, 2001);
  EXPECT_EQ(got->target_id, 12);
  EXPECT_EQ(got->sequence, 77u);
  // 40 header bytes plus a 12-byte payload: 4 for mode and 8 for the padded path.
  EXPECT_EQ(got->msg_length, 52u);
  EXPECT_EQ(static_cast<testmsg::MirroredMkMsg&>(*got).path, "x");
}

TEST_F(NetMessageFactoryTest, Rejections) {
  struct Case {
    const char* what;
    uint16_t type;
    uint16_t feature_flags;
    uint8_t msg_flags;
    bool accepted;
    std::string line;
  };
  // Feature flags are tested against the class's mask: type 1018 allows 0x03, so 0x08 is refused
  // as incompatible and 0x03 passes. Message flags depend on the kind of class: the mirroring one
  // takes 0x05 but not 0x08, the other not even 0x01.
  const Case cases[] = {
      {"unknown type", 9999, 0, 0, false, "Received an invalid msg=9999"},
      {"type 0", 0, 0, 0, false, "Received an invalid msg=Invalid"},
      {"feature bit outside the mask", 1018, 0x08, 0, false, "Received a incompatible msg=GetNodesResp flags=0x8"},
      {"feature bits inside the mask", 1018, 0x03, 0, true, ""},
      {"mirroring class, bits 0 and 2", 2001, 0, 0x05, true, ""},
      {"mirroring class, bit 3", 2001, 0, 0x08, false, "Received a invalid msg=MkDir flags=0x8"},
      {"other class, bit 0", 1018, 0, 0x01, false, "Received a invalid msg=GetNodesResp flags=0x1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<NetMessage> proto = factory_.CreateMessage(c.type);
    // The factory cannot build these types, so a SimpleMsg carries the raw number into the frame.
    if (proto->msg_type == 0) proto = std::make_unique<SimpleMsg>(c.type);
    proto->feature_flags = c.feature_flags;
    proto->msg_flags = c.msg_flags;
    auto got = Receive(*proto);
    EXPECT_EQ(got->msg_type != 0, c.accepted);
    if (!c.line.empty()) {
      EXPECT_NE(Log().find(c.line + "\n"), std::string::npos) << Log();
    }
  }
}

TEST_F(NetMessageFactoryTest, PrefixIsWrittenButNotChecked) {
  testmsg::MirroredMkMsg sent;
  sent.path = "p";
  Bytes frame = MsgLib::CreateMsgBuf(sent);
  EXPECT_EQ(std::string(frame.data() + 8, 8), std::string("lorm404\0", 8));
  std::memset(frame.data() + 8, 'Z', 8);
  auto got = factory_.CreateMessage(frame.data(), frame.size());
  ASSERT_EQ(got->msg_type, 2001);
  EXPECT_EQ(static_cast<testmsg::MirroredMkMsg&>(*got).path, "p");
}

TEST_F(NetMessageFactoryTest, ShortPayloadFailsTheDecode) {
  testmsg::MirroredMkMsg sent;
  sent.path = "abc";
  Bytes frame = MsgLib::CreateMsgBuf(sent);
  // The full payload is 12 bytes, so dropping the last one leaves the 11 seen in the log line. The
  // object keeps its class while its type becomes 0.
  auto got = factory_.CreateMessage(frame.data(), frame.size() - 1);
  EXPECT_EQ(got->msg_type, 0);
  EXPECT_EQ(typeid(*got), typeid(testmsg::MirroredMkMsg));
  EXPECT_NE(Log().find("Failed to decode msg=MkDir payload=11\n"), std::string::npos) << Log();
}

TEST_F(NetMessageFactoryTest, FramesShorterThanTheHeaderAreInvalid) {
  testmsg::MirroredMkMsg sent;
  Bytes frame = MsgLib::CreateMsgBuf(sent);
  for (size_t len : {size_t{10}, size_t{18}, size_t{39}}) {
    SCOPED_TRACE(len);
    // An allocation of exactly len bytes lets a memory checker catch a read past the end, which
    // the longer frame would hide.
    auto copy = std::make_unique<char[]>(len);
    std::copy(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(len), copy.get());
    EXPECT_EQ(factory_.CreateMessage(copy.get(), len)->msg_type, 0);
  }
  EXPECT_NE(Log().find("Received an invalid msg=Invalid\n"), std::string::npos);  // 10 bytes: no type
  EXPECT_NE(Log().find("Received an invalid msg=MkDir\n"), std::string::npos);

  // A whole header that claims a length below its own size.
  frame[0] = 39;
  EXPECT_EQ(factory_.CreateMessage(frame.data(), frame.size())->msg_type, 0);
}

TEST_F(NetMessageFactoryTest, FactoryWithoutCatalogueKnowsNothing) {
  NetMessageFactory empty(nullptr);
  EXPECT_EQ(empty.CreateMessage(1018)->msg_type, 0);
}

}  // namespace
