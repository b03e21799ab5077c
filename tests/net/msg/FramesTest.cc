/*
 * Checks whole messages: a 40-byte header with the payload behind it, built by MsgLib and read
 * back through NetMessageHeader, NetMessageFactory or the message itself. Flags of the message
 * decide whether some payload parts exist, so a receiving message needs its flags set before its
 * payload is decoded; Decode passes the message's own header along for this. Other tests cover
 * frame sizes, short buffers and the text form.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "net/msg/FieldText.h"
#include "net/msg/HexBytes.h"
#include "net/msg/MsgFrame.h"
#include "net/msg/TestMessages.h"
#include "support/MessageChecks.h"

namespace {

using Bytes = std::vector<char>;
using testmsg::AckedMsg;
using testmsg::IntStringMsg;
using testmsg::MirroredMkMsg;
using testmsg::PagedRequestMsg;

// Decodes a payload into `msg` with its own header; views are not used
// after the call.
template <typename T>
bool Decode(T& msg, const Bytes& payload) {
  bool decoded = false;
  msgcheck::Block block;
  EXPECT_TRUE(msgcheck::DecodeInto(msg, msg.Header(), payload, decoded, block));
  return decoded;
}

TEST(FramesTest, EmptyRequestFrameIsExactlyTheHeader) {
  SimpleMsg request(1017);
  Bytes frame = MsgLib::CreateMsgBuf(request);
  // 0x28 = 40 is the length, with nothing behind the header; F9 03 at byte 16 is type 1017.
  EXPECT_EQ(frame, HexBytes("28 00 00 00 00 00 01 00 6C 6F 72 6D 34 30 34 00 F9 03 00 00 FF FF FF FF"
                            "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"));
  EXPECT_EQ(request.msg_length, 0u);  // only the frame carries the length
}

TEST(FramesTest, BusyControlAnswerGolden) {
  IntStringMsg busy;
  busy.int_value = 4;
  busy.text_value = StrView::Of("busy");
  Bytes frame = MsgLib::CreateMsgBuf(busy);
  // 0x35 = 53: header 40, integer 4, length word 4, four letters and a NUL. A9 0F is type 4009.
  Bytes expected = HexBytes("35 00 00 00 00 00 01 00 6C 6F 72 6D 34 30 34 00 A9 0F 00 00 FF FF FF FF"
                            "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
                            "04 00 00 00 04 00 00 00 62 75 73 79 00");
  EXPECT_EQ(frame, expected);

  NetMessageFactory factory(&msgcheck::CreateOnly<IntStringMsg>);
  auto back = factory.CreateMessage(frame.data(), frame.size());
  ASSERT_EQ(back->msg_type, 4009);
  auto& answer = static_cast<IntStringMsg&>(*back);
  EXPECT_EQ(answer.int_value, 4);
  EXPECT_EQ(answer.text_value.View(), "busy");
  // 40 + 4 + 4 = 48 is the first letter after the length word. Since the text is not copied, the
  // frame must outlive the answer.
  EXPECT_EQ(answer.text_value.data, frame.data() + 48);  // a view into the frame
}

TEST(FramesTest, CompatExtraWordLeadsThePayload) {
  PagedRequestMsg request;
  request.node_type = 2;
  request.compat_flags = 0x03;
  request.compat_extra = 0x11223344;
  EXPECT_EQ(msgcheck::Payload(request), HexBytes("44 33 22 11 02 00 00 00"));

  PagedRequestMsg back;
  // The flags have to be set by hand, because the payload alone does not tell whether the extra
  // word is there.
  back.compat_flags = 0x03;
  // Three bytes cannot fill the extra word, which then reads as 0.
  EXPECT_FALSE(Decode(back, HexBytes("44 33 22")));
  EXPECT_EQ(back.compat_extra, 0u);

  // The acknowledgeable frame never writes it.
  AckedMsg acked;
  acked.compat_flags = 0x03;
  acked.compat_extra = 0x11223344;
  acked.ack_id = "abc";
  acked.group = 5;
  EXPECT_EQ(msgcheck::Payload(acked), HexBytes("03 00 00 00 61 62 63 00 05 00"));
}

TEST(FramesTest, OptionalPartFollowsTheMessagesOwnFlags) {
  PagedRequestMsg request;
  request.node_type = 3;
  request.offset = 7;
  request.max_count = 5000;
  // Without kPaged the offset and count are left out, although they are set.
  EXPECT_EQ(msgcheck::Payload(request).size(), 4u);
  request.feature_flags = PagedRequestMsg::kPaged;
  EXPECT_EQ(msgcheck::Payload(request), HexBytes("03 00 00 00 07 00 00 00 88 13 00 00"));

  PagedRequestMsg back;
  back.feature_flags = PagedRequestMsg::kPaged;
  ASSERT_TRUE(Decode(back, msgcheck::Payload(request)));
  EXPECT_EQ(back.max_count, 5000u);
}

TEST(FramesTest, MirrorTrailerOnlyWithItsFlag) {
  MirroredMkMsg request;
  request.mode = 1;
  request.path = "d";
  request.mirror_byte = 0xAB;
  request.mirror_word = 0x01020304;
  Bytes plain = msgcheck::Payload(request);
  EXPECT_EQ(plain, HexBytes("01 00 00 00 01 00 00 00 64 00 00 00"));
  request.msg_flags = NetMessage::kMsgFlagMirrorTrailer;
  Bytes trailed = msgcheck::Payload(request);
  // The path takes 4 + 2 bytes filled up to 8, so the trailer starts at 4 + 8 = 12; its word
  // follows the single byte without padding.
  EXPECT_EQ(Bytes(trailed.begin() + 12, trailed.end()), HexBytes("AB 04 03 02 01"));

  MirroredMkMsg flagged;
  flagged.msg_flags = NetMessage::kMsgFlagMirrorTrailer;
  EXPECT_FALSE(Decode(flagged, plain));  // bit set, trailer missing
  MirroredMkMsg clear;
  EXPECT_TRUE(Decode(clear, trailed));  // bit clear: the trailer is just trailing bytes
  EXPECT_EQ(clear.mirror_word, 0u);
  EXPECT_TRUE(MirroredMkMsg().IsSupportMirroring());
}

TEST(FramesTest, FieldListOfConditionalFieldsOnlyMayBeEmpty) {
  testmsg::OptionalOnlyMsg msg;
  EXPECT_TRUE(Decode(msg, {}));
  // The flag makes a field required, so the same empty payload now fails.
  msg.feature_flags = 0x01;
  EXPECT_FALSE(Decode(msg, {}));
}

TEST(FramesTest, SimpleMsgAcceptsAnyPayload) {
  SimpleMsg msg(1019);
  EXPECT_TRUE(msg.DecodePayload(nullptr, 0));
  std::vector<char> big(1000, '\x01');
  EXPECT_TRUE(msg.DecodePayload(big.data(), big.size()));
  EXPECT_EQ(msg.ToStr(), "NoMsgDetails");
  EXPECT_FALSE(msg.Process(*std::make_unique<NetMessage::RespCtx>()));
}

// A message whose payload size is chosen by the test.
class SizedMsg : public NetMessageEncDec<SizedMsg> {
 public:
  SizedMsg() : NetMessageEncDec(1029) {}
  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % NoPad(obj->text);
  }
  std::string text;
};

TEST(FramesTest, FrameBufferPasses) {
  // Header 40 + length word 4 + text + NUL.
  // In this order the thread's scratch buffer grows, is reused by smaller
  // frames and is passed by frames beyond what it keeps; each frame is the
  // exact encoding of its own message, nothing of an earlier one in it.
  char fill = 'a';
  // The sizes lie on both sides of 2048 and of 65536, and 46 is the frame of a one-letter text.
  // Small frames follow large ones, so that leftovers in the buffer could show.
  for (size_t frame_size : {size_t{2048}, size_t{2049}, size_t{60000}, size_t{100}, size_t{2049}, size_t{65536},
                            size_t{65537}, size_t{70000}, size_t{46}, size_t{3000}}) {
    SCOPED_TRACE(frame_size);
    SizedMsg msg;
    msg.text.assign(frame_size - 45, fill);
    // Each frame gets another letter; with the same one, bytes left from an earlier frame would go
    // unnoticed.
    fill = fill == 'z' ? 'a' : static_cast<char>(fill + 1);
    Bytes frame = MsgLib::CreateMsgBuf(msg);
    ASSERT_EQ(frame.size(), frame_size);
    uint32_t stored;
    std::memcpy(&stored, frame.data(), 4);
    EXPECT_EQ(stored, frame_size);
    EXPECT_EQ(frame.back(), '\0');
    Bytes exact(frame_size);
    // Encodes the message again into a zeroed buffer of its own, as the reference for the frame
    // above.
    ASSERT_EQ(MsgLib::EncodeFrameInto(msg, exact.data(), static_cast<uint32_t>(exact.size())), frame_size);
    EXPECT_EQ(frame, exact);
  }
  SizedMsg msg;
  msg.text = "hello";
  Bytes small(49);
  // The text hello needs 40 + 4 + 5 + 1 = 50 bytes; with one too few the result is 0, not a
  // partial length.
  EXPECT_EQ(MsgLib::EncodeFrameInto(msg, small.data(), 50 - 1), 0u);
  Bytes fits(50);
  EXPECT_EQ(MsgLib::EncodeFrameInto(msg, fits.data(), 50), 50u);
  EXPECT_EQ(fits, MsgLib::CreateMsgBuf(msg));
}

TEST(FramesTest, HeaderDecodeOfShortBuffers) {
  SimpleMsg msg(1105);
  msg.feature_flags = 0x0102;
  msg.target_id = 9;
  Bytes frame = MsgLib::CreateMsgBuf(msg);
  NetMessageHeader full = NetMessageHeader::Decode(frame.data(), frame.size());
  EXPECT_EQ(full.msg_type, 1105);
  EXPECT_EQ(full.feature_flags, 0x0102);
  EXPECT_EQ(full.target_id, 9);
  EXPECT_EQ(full.user_id, 0xFFFFFFFFu);
  // The type takes bytes 16 and 17, so 18 bytes just hold it; target_id lies further on and reads
  // as 0.
  NetMessageHeader cut = NetMessageHeader::Decode(frame.data(), 18);
  EXPECT_EQ(cut.msg_type, 1105);
  EXPECT_EQ(cut.target_id, 0);
  EXPECT_EQ(NetMessageHeader::Decode(frame.data(), 10).msg_type, 0);
}

TEST(FramesTest, TextFormFromTheFieldList) {
  testmsg::Record record;
  record.kind = 3;
  record.name = "n";
  record.size = 10;
  record.tag = "t";
  EXPECT_EQ(FieldsToStr(record), "3 n 10 t");
  PagedRequestMsg request;
  request.node_type = 2;
  EXPECT_EQ(FieldsToStr(request), "2");
  // The text form follows the same conditions as the payload, so the paged fields show up only
  // with their flag; max_count was not set and prints 0.
  request.feature_flags = PagedRequestMsg::kPaged;
  request.offset = 4;
  EXPECT_EQ(FieldsToStr(request), "2 4 0");
  testmsg::KitchenSinkRespMsg sink;
  sink.ids = {1, 2};
  sink.by_name = {{"k", 5}};
  std::string text = FieldsToStr(sink);
  // Looks for the two containers only, so the text of the other fields is left open.
  EXPECT_NE(text.find("[1 2]"), std::string::npos) << text;
  EXPECT_NE(text.find("{k:5}"), std::string::npos) << text;
}

}  // namespace
