// Feeds arbitrary bytes to the message factory as a received frame and to the
// decoders of every field kind as a payload. Beyond the sanitizers' checks it
// aborts when anything decoded does not encode back to a stable form: a
// decoded message or field re-encodes, and decoding that again yields the
// same bytes, with the sizing pass counting them exactly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "net/msg/MsgFrame.h"
#include "net/msg/NetMessageFactory.h"
#include "net/msg/TestCatalogue.h"
#include "net/msg/TestMessages.h"

namespace {

using Bytes = std::vector<char>;

void Require(bool condition) {
  if (!condition) std::abort();
}

Bytes EncodeExact(const NetMessage& msg) {
  Encoder sizing = Encoder::Sizing();
  msg.EncodePayload(sizing);
  Bytes bytes(sizing.Length());
  Encoder enc(bytes.data(), static_cast<uint32_t>(bytes.size()));
  msg.EncodePayload(enc);
  Require(enc.Length() == sizing.Length());
  Require(bytes.empty() || enc.Fits());
  return bytes;
}

// A frame the factory accepted: its message encodes to a payload that decodes
// again and then re-encodes to the same bytes.
void CheckStable(const NetMessageFactory& factory, const NetMessage& msg) {
  Bytes frame = MsgLib::CreateMsgBuf(msg);
  Require(!frame.empty());
  auto copy = std::make_unique<char[]>(frame.size());
  std::memcpy(copy.get(), frame.data(), frame.size());
  std::unique_ptr<NetMessage> again = factory.CreateMessage(copy.get(), frame.size());
  Require(again->msg_type == msg.msg_type);
  Require(EncodeExact(*again) == EncodeExact(msg));
}

// One field kind read from the whole input; what decodes must round trip.
template <typename T, typename Field>
void FuzzField(const char* data, size_t size, Field field) {
  T value{};
  Decoder dec(data, size);
  dec % field(value);
  if (!dec.Ok()) return;
  Encoder sizing = Encoder::Sizing();
  sizing % field(std::as_const(value));
  Bytes bytes(sizing.Length());
  Encoder enc(bytes.data(), static_cast<uint32_t>(bytes.size()));
  enc % field(std::as_const(value));
  Require(enc.Length() == bytes.size());
  T back{};
  Decoder again(bytes.data(), bytes.size());
  again % field(back);
  Require(again.Ok() || bytes.empty());
  Bytes twice(bytes.size());
  Encoder enc2(twice.data(), static_cast<uint32_t>(twice.size()));
  enc2 % field(std::as_const(back));
  Require(twice == bytes);
}

const auto kSelf = [](auto& v) -> auto& { return v; };

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const NetMessageFactory factory(&CreateTestMessage);
  const char* bytes = reinterpret_cast<const char*>(data);

  std::unique_ptr<NetMessage> msg = factory.CreateMessage(bytes, size);
  if (msg->msg_type != 0) CheckStable(factory, *msg);

  FuzzField<std::string>(bytes, size, [](auto& s) { return Pad4(s); });
  FuzzField<StrView>(bytes, size, [](auto& s) { return NoPad(s); });
  FuzzField<std::vector<uint32_t>>(bytes, size, [](auto& c) { return Coll(c); });
  FuzzField<std::list<uint16_t>>(bytes, size, [](auto& c) { return Counted(c); });
  FuzzField<std::vector<testmsg::Record>>(bytes, size, [](auto& c) { return Coll(c); });
  FuzzField<std::vector<std::string>>(bytes, size, kSelf);
  FuzzField<std::set<std::string>>(bytes, size, kSelf);
  FuzzField<std::map<std::string, std::map<uint32_t, uint32_t>>>(bytes, size, kSelf);
  FuzzField<BitStore>(bytes, size, kSelf);
  return 0;
}
