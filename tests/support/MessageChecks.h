// Generic checks of message classes, for every class a test lists:
//
//   CheckMessage(msg)        round trip, sizing pass, strict prefixes and
//                            trailing bytes of msg's payload (below)
//   CheckFeatureMask<T>()    every feature flag outside T's mask is refused
//                            by the factory
//   CheckCatalogueRow<T>(row) all of the above over filled samples for each
//                            flag combination the class can receive, plus the
//                            row's type, name and factory table
//   ForEachSample<T>(check)  any check over those filled samples
//
// A catalogue test lists its rows with LORM_MSG_CHECK_ROW from its
// Messages.def and runs CheckCatalogueRow over each (tests/net/msg has one).
// Each check returns a testing::AssertionResult naming what failed. Header
// only: a test binary that includes it links lorm_net_msg.
//
// The checks work through NetMessage's virtual codec, with a maker for fresh
// objects of the class under test: per class only its codec, the maker and
// the filler are compiled, so a file checking a hundred classes stays cheap.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "net/msg/MsgFrame.h"
#include "net/msg/NetMessage.h"
#include "net/msg/NetMessageFactory.h"
#include "net/msg/OpCodes.h"
#include "support/FieldFiller.h"

namespace msgcheck {

using Bytes = std::vector<char>;

inline std::string Hex(const Bytes& bytes) {
  std::string out;
  char digits[4];
  for (char byte : bytes) {
    snprintf(digits, sizeof digits, "%02x ", static_cast<unsigned char>(byte));
    out += digits;
  }
  return out;
}

// The payload `msg` writes, encoded into a buffer of exactly its size.
inline Bytes Payload(const NetMessage& msg) {
  Encoder sizing = Encoder::Sizing();
  msg.EncodePayload(sizing);
  Bytes bytes(sizing.Length());
  Encoder enc(bytes.data(), static_cast<uint32_t>(bytes.size()));
  msg.EncodePayload(enc);
  return bytes;
}

// A received payload: a heap block of exactly the payload's size, so that any
// read beyond it is caught by the address sanitizer. Views decoded from it
// point into it, so it must outlive the message decoded from it.
using Block = std::unique_ptr<char[]>;

// A new, empty object of the class under test.
using Make = std::unique_ptr<NetMessage> (*)();

template <typename T>
std::unique_ptr<NetMessage> MakeOf() {
  return std::make_unique<T>();
}

// Decodes `bytes` into `out` carrying `header`, from `block`, which is made to
// hold them. Reports an exception as a failure.
inline testing::AssertionResult DecodeInto(NetMessage& out, const NetMessageHeader& header, const Bytes& bytes,
                                           bool& decoded, Block& block) {
  out.SetHeader(header);
  block = std::make_unique<char[]>(bytes.size());
  if (!bytes.empty()) std::memcpy(block.get(), bytes.data(), bytes.size());
  try {
    decoded = out.DecodePayload(block.get(), bytes.size());
  } catch (...) {
    return testing::AssertionFailure() << "decoding " << bytes.size() << " bytes threw";
  }
  return testing::AssertionSuccess();
}

// encode -> decode -> re-encode gives the same bytes.
inline testing::AssertionResult CheckRoundTrip(const NetMessage& msg, Make make) {
  Bytes payload = Payload(msg);
  Block block;
  std::unique_ptr<NetMessage> back = make();
  bool decoded = false;
  if (auto r = DecodeInto(*back, msg.Header(), payload, decoded, block); !r) return r;
  if (!decoded) return testing::AssertionFailure() << "own payload does not decode: " << Hex(payload);
  Bytes again = Payload(*back);
  if (again != payload)
    return testing::AssertionFailure() << "re-encoded\n  " << Hex(again) << "\nfrom\n  " << Hex(payload);
  return testing::AssertionSuccess();
}

// The sizing pass counts exactly the bytes the real encoding writes, and the
// real encoding fits a buffer of that size.
inline testing::AssertionResult CheckSizingPass(const NetMessage& msg) {
  Encoder sizing = Encoder::Sizing();
  msg.EncodePayload(sizing);
  Bytes buffer(sizing.Length() + 64);
  Encoder real(buffer.data(), static_cast<uint32_t>(buffer.size()));
  msg.EncodePayload(real);
  if (real.Length() != sizing.Length())
    return testing::AssertionFailure() << "sizing pass " << sizing.Length() << " != real " << real.Length();
  Bytes exact(sizing.Length());
  Encoder tight(exact.data(), static_cast<uint32_t>(exact.size()));
  msg.EncodePayload(tight);
  if (!exact.empty() && !tight.Fits()) return testing::AssertionFailure() << "does not fit its own size";
  return testing::AssertionSuccess();
}

// Every strict prefix of the payload fails to decode, without reading past it
// and without throwing.
inline testing::AssertionResult CheckPrefixesRejected(const NetMessage& msg, Make make) {
  Bytes payload = Payload(msg);
  for (size_t len = 0; len < payload.size(); ++len) {
    Block block;
    std::unique_ptr<NetMessage> back = make();
    bool decoded = true;
    Bytes prefix(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(len));
    if (auto r = DecodeInto(*back, msg.Header(), prefix, decoded, block); !r) return r;
    if (decoded) return testing::AssertionFailure() << "prefix of " << len << " of " << payload.size() << " decoded";
  }
  return testing::AssertionSuccess();
}

// Bytes behind the last field are ignored.
inline testing::AssertionResult CheckTrailingBytesAccepted(const NetMessage& msg, Make make) {
  Bytes payload = Payload(msg);
  Bytes longer = payload;
  longer.insert(longer.end(), {'\x5a', '\0', '\x01', '\xff', '\x7f'});
  Block block;
  std::unique_ptr<NetMessage> back = make();
  bool decoded = false;
  if (auto r = DecodeInto(*back, msg.Header(), longer, decoded, block); !r) return r;
  if (!decoded) return testing::AssertionFailure() << "trailing bytes rejected";
  if (Payload(*back) != payload) return testing::AssertionFailure() << "trailing bytes changed the decoded fields";
  return testing::AssertionSuccess();
}

inline testing::AssertionResult All(std::initializer_list<testing::AssertionResult> results) {
  for (const auto& r : results)
    if (!r) return r;
  return testing::AssertionSuccess();
}

inline testing::AssertionResult CheckMessage(const NetMessage& msg, Make make) {
  return All({CheckRoundTrip(msg, make), CheckSizingPass(msg), CheckPrefixesRejected(msg, make),
              CheckTrailingBytesAccepted(msg, make)});
}

// The checks above for a message of the class T, its static type.
template <typename T>
testing::AssertionResult CheckRoundTrip(const T& msg) {
  return CheckRoundTrip(msg, &MakeOf<T>);
}
template <typename T>
testing::AssertionResult CheckPrefixesRejected(const T& msg) {
  return CheckPrefixesRejected(msg, &MakeOf<T>);
}
template <typename T>
testing::AssertionResult CheckTrailingBytesAccepted(const T& msg) {
  return CheckTrailingBytesAccepted(msg, &MakeOf<T>);
}
template <typename T>
testing::AssertionResult CheckMessage(const T& msg) {
  return CheckMessage(msg, &MakeOf<T>);
}

template <typename T>
std::unique_ptr<NetMessage> CreateOnly(MsgTable table, uint16_t) {
  return table == MsgTable::kResponse ? std::make_unique<T>() : nullptr;
}

// A frame of the class `make` builds carrying any feature flag outside the
// class's mask is refused by a factory over `creator` (type 0).
inline testing::AssertionResult CheckFeatureMask(Make make, MessageCreator creator) {
  NetMessageFactory factory(creator);
  uint16_t mask = make()->GetFeatureMask();
  for (unsigned bit = 0; bit < 16; ++bit) {
    uint16_t flag = static_cast<uint16_t>(1u << bit);
    if (mask & flag) continue;
    std::unique_ptr<NetMessage> msg = make();
    msg->feature_flags = static_cast<uint16_t>(mask | flag);
    Bytes frame = MsgLib::CreateMsgBuf(*msg);
    if (factory.CreateMessage(frame.data(), frame.size())->msg_type != 0)
      return testing::AssertionFailure() << "feature flag 0x" << std::hex << flag << " outside mask 0x" << mask
                                         << " accepted";
  }
  return testing::AssertionSuccess();
}

// The same for T, through a factory that knows only T.
template <typename T>
testing::AssertionResult CheckFeatureMask() {
  return CheckFeatureMask(&MakeOf<T>, &CreateOnly<T>);
}

// One line of a catalogue list.
struct Row {
  uint16_t type;
  const char* cls;
  const char* name;
  MsgTable table;
  testing::AssertionResult (*check)(const Row& row, MessageCreator creator);
};

// Fills every field of `msg`, an object of the class under test.
using Fill = void (*)(NetMessage& msg, FieldFiller& filler);

template <typename T>
void FillOf(NetMessage& msg, FieldFiller& filler) {
  filler.Fill(static_cast<T&>(msg));
}

using SampleCheck = std::function<testing::AssertionResult(NetMessage& msg)>;

// The feature flags of T that select a form only the encoder writes (the
// decoder reads another form whatever they say), so that a message carrying
// them does not read back: the class's kEncodeOnlyFlags, zero for a class
// without. Such a form is tested with golden bytes of its own.
template <typename T>
constexpr uint16_t EncodeOnlyFeatureFlags() {
  if constexpr (requires { T::kEncodeOnlyFlags; }) {
    return T::kEncodeOnlyFlags;
  } else {
    return 0;
  }
}

// Runs `check` over filled samples of the class `make` builds for each
// flag combination a received one may carry: feature flags none, each bit of
// the mask alone, the whole mask, leaving out the bits of `encode_only`; compat
// extra word without and with; the mirror trailer for mirroring classes. The
// first failure ends the run, naming its flags. The sample's texts live while
// `check` runs.
inline testing::AssertionResult ForEachSample(Make make, Fill fill, const SampleCheck& check,
                                              uint16_t encode_only = 0) {
  std::unique_ptr<NetMessage> proto = make();
  const uint16_t mask = static_cast<uint16_t>(proto->GetFeatureMask() & ~encode_only);
  std::vector<uint16_t> features = {0, mask};
  for (unsigned bit = 0; bit < 16; ++bit)
    if (mask & (1u << bit)) features.push_back(static_cast<uint16_t>(1u << bit));
  std::vector<uint8_t> msg_flags = {0};
  if (proto->IsSupportMirroring()) msg_flags.push_back(NetMessage::kMsgFlagMirrorTrailer);
  for (uint16_t feature : features) {
    for (uint8_t compat : {uint8_t{0x01}, uint8_t{0x03}}) {
      for (uint8_t flags : msg_flags) {
        std::unique_ptr<NetMessage> msg = make();
        msg->feature_flags = feature;
        msg->compat_flags = compat;
        msg->msg_flags = flags;
        msg->compat_extra = 0x0A0B0C0D;
        FieldFiller filler;
        fill(*msg, filler);
        if (auto r = check(*msg); !r)
          return r << " (feature_flags 0x" << std::hex << feature << " compat_flags 0x" << unsigned{compat}
                   << " msg_flags 0x" << unsigned{flags} << ")";
      }
    }
  }
  return testing::AssertionSuccess();
}

// The same over samples of T, `check` taking a T&.
template <typename T, typename Check>
testing::AssertionResult ForEachSample(Check check) {
  return ForEachSample(
      &MakeOf<T>, &FillOf<T>, [&check](NetMessage& msg) { return check(static_cast<T&>(msg)); },
      EncodeOnlyFeatureFlags<T>());
}

inline testing::AssertionResult CheckSamples(Make make, Fill fill, uint16_t encode_only = 0) {
  return ForEachSample(
      make, fill, [make](NetMessage& msg) { return CheckMessage(msg, make); }, encode_only);
}

template <typename T>
testing::AssertionResult CheckCatalogueRow(const Row& row, MessageCreator creator) {
  T proto;
  if (proto.msg_type != row.type)
    return testing::AssertionFailure() << row.cls << " is built with type " << proto.msg_type << ", listed " << row.type;
  std::string expected_name = *row.name ? row.name : std::to_string(row.type);
  if (OpCodes::ToStr(row.type) != expected_name)
    return testing::AssertionFailure() << row.cls << " listed as \"" << row.name << "\", type table says \""
                                       << OpCodes::ToStr(row.type) << "\"";
  NetMessageFactory factory(creator);
  std::unique_ptr<NetMessage> created = factory.CreateMessage(row.type);
  bool created_expected = row.table != MsgTable::kSent;
  if (created_expected && (created->msg_type != row.type || typeid(*created) != typeid(T)))
    return testing::AssertionFailure() << "factory does not create " << row.cls << " for " << row.type;
  if (!created_expected && created->msg_type != 0)
    return testing::AssertionFailure() << "factory creates the sent-only type " << row.type;
  return All({CheckSamples(&MakeOf<T>, &FillOf<T>, EncodeOnlyFeatureFlags<T>()), CheckFeatureMask<T>()});
}

}  // namespace msgcheck

#define LORM_MSG_CHECK_ROW(type, cls, name, table) \
  ::msgcheck::Row{type, #cls, name, MsgTable::table, &::msgcheck::CheckCatalogueRow<cls>},
