/*
 * Fixes the byte layout of NIC lists on the wire and how the reader copes with other layouts and
 * damaged input. A list is a 32-bit count followed by records, and the format bits choose between
 * the short IPv4 layout and the longer one with mark and family, plus optional state and protocol
 * words. Encode and Decode wrap the codec, while Bytes, U32 and Name build the expected bytes by
 * hand so that the tests do not lean on the encoder. Writer and reader are given the format
 * separately, since it is not part of the list's bytes.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/sock/NetworkCard.h"
#include "net/sock/NicAddressWire.h"
#include "net/sock/SocketTk.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The left operand is taken by value, so it can be extended and returned without changing the
// constants below.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes Zeros(size_t n) {
  return Bytes(n, 0);
}
// Pads with zeros to the fixed 16 bytes. A text of 16 characters fills the field and leaves no
// NUL, which the hostile-input test relies on.
Bytes Name(const char* text) {
  Bytes name(16, 0);
  for (size_t i = 0; text[i] && i < 16; ++i) name[i] = static_cast<uint8_t>(text[i]);
  return name;
}
// Little-endian order: U32(7) gives 7, 0, 0, 0.
Bytes U32(uint32_t v) {
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

NicAddress Nic(const char* ip, const char* name, NicAddrType type, uint32_t state, uint32_t protocol, uint32_t mark) {
  NicAddress nic;
  EXPECT_TRUE(SocketTk::IpstrToAddr(ip, &nic.ip));
  nic.SetName(name);
  nic.type = type;
  nic.state = state;
  nic.protocol = protocol;
  nic.mark = mark;
  nic.metric = 3;  // not on the wire
  nic.scope = 5;   // not on the wire
  return nic;
}

// 10.0.0.5 on eth0 and fd00::1 on ib0.
NicAddressList TwoNics() {
  // The IPv4 record has to come first: the short layout drops the IPv6 one, and the round trip
  // compares from the front of this list.
  NicAddressList nics;
  nics.push_back(Nic("10.0.0.5", "eth0", NICADDRTYPE_STANDARD, 1, 2, 7));
  nics.push_back(Nic("fd00::1", "ib0", NICADDRTYPE_RDMA, 0, 1, 0));
  return nics;
}

// In the longer layout both families take 16 bytes; an IPv4 address fills the first four and the
// rest is zero.
const Bytes kV4Addr16 = Bytes{10, 0, 0, 5} + Zeros(12);
const Bytes kV6Addr16 = Bytes{0xfd, 0} + Zeros(13) + Bytes{1};
// The tail shared by both layouts: 16 name bytes, one type byte (0 for tcp, 1 for rdma) and three
// zero bytes.
const Bytes kEthTail = Name("eth0") + Bytes{0, 0, 0, 0};
const Bytes kIbTail = Name("ib0") + Bytes{1, 0, 0, 0};

Bytes Encode(const NicAddressList& nics, uint32_t bits) {
  std::vector<char> buf(1024);
  Encoder enc(buf.data(), static_cast<uint32_t>(buf.size()));
  enc % NicListAs(nics, NicAddressFormat{bits});
  EXPECT_TRUE(enc.Fits());
  // The sizing encoder writes no buffer but must arrive at the same length as the real pass;
  // otherwise a buffer allocated from it would have the wrong size.
  Encoder sizing = Encoder::Sizing();
  sizing % NicListAs(nics, NicAddressFormat{bits});
  EXPECT_EQ(sizing.Length(), enc.Length()) << bits;
  return Bytes(buf.begin(), buf.begin() + enc.Length());
}

// Reports success through `ok` instead of asserting, because several tests expect a failure and
// then look at the records that were kept.
NicAddressList Decode(const Bytes& bytes, uint32_t bits, bool* ok) {
  NicAddressList nics;
  Decoder dec(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  dec % NicListAs(nics, NicAddressFormat{bits});
  *ok = dec.Ok();
  return nics;
}

TEST(NicAddressWire, LayoutsByFormatBits) {
  struct Case {
    uint32_t bits;
    Bytes expected;
  };
  // A short record is 4 address, 16 name and 4 type bytes, 24 in all. The longer one puts a mark
  // word and a family word in front of a 16-byte address, which makes 44. State and protocol add 4
  // bytes each, in that order, at the end of the record. The count is that of the records written,
  // so the short layout says 1 for two NICs.
  const Case cases[] = {
      // Legacy: IPv4 only, and the count says one record.
      {0, U32(1) + Bytes{10, 0, 0, 5} + kEthTail},
      {NicAddressFormat::kState, U32(1) + Bytes{10, 0, 0, 5} + kEthTail + U32(1)},
      {NicAddressFormat::kProtocol, U32(1) + Bytes{10, 0, 0, 5} + kEthTail + U32(2)},
      {NicAddressFormat::kState | NicAddressFormat::kProtocol,
       U32(1) + Bytes{10, 0, 0, 5} + kEthTail + U32(1) + U32(2)},
      {NicAddressFormat::kMark,
       U32(2) + U32(7) + Bytes{0, 0, 0, 0} + kV4Addr16 + kEthTail + U32(0) + Bytes{1, 0, 0, 0} + kV6Addr16 + kIbTail},
      {NicAddressFormat::kMarked, U32(2) + U32(0xFFFFFFFF) + Bytes{0, 0, 0, 0} + kV4Addr16 + kEthTail +
                                      U32(0xFFFFFFFF) + Bytes{1, 0, 0, 0} + kV6Addr16 + kIbTail},
      // Both address bits: the marked word wins.
      {NicAddressFormat::kMarked | NicAddressFormat::kMark, U32(2) + U32(0xFFFFFFFF) + Bytes{0, 0, 0, 0} + kV4Addr16 +
                                                                kEthTail + U32(0xFFFFFFFF) + Bytes{1, 0, 0, 0} +
                                                                kV6Addr16 + kIbTail},
      // The NIC status answer's form: mark, state and protocol.
      {11, U32(2) + U32(7) + Bytes{0, 0, 0, 0} + kV4Addr16 + kEthTail + U32(1) + U32(2) + U32(0) + Bytes{1, 0, 0, 0} +
               kV6Addr16 + kIbTail + U32(0) + U32(1)},
  };
  NicAddressList nics = TwoNics();
  for (const Case& c : cases) EXPECT_EQ(Encode(nics, c.bits), c.expected) << "bits " << c.bits;
}

TEST(NicAddressWire, RoundTripKeepsWhatTheLayoutCarries) {
  const uint32_t formats[] = {0, 2, 8, 10, 1, 3, 9, 11, 4, 6, 12, 14, 5, 15};
  NicAddressList nics = TwoNics();
  for (uint32_t bits : formats) {
    NicAddressFormat format{bits};
    bool ok = false;
    NicAddressList back = Decode(Encode(nics, bits), bits, &ok);
    ASSERT_TRUE(ok) << bits;
    // The short layout loses the IPv6 record, so one of the two comes back.
    ASSERT_EQ(back.size(), format.IsLegacy() ? 1u : 2u) << bits;
    // Walks the sent list in step with the received one; after a short layout the loop ends before
    // the IPv6 record.
    auto sent = nics.begin();
    for (const NicAddress& got : back) {
      EXPECT_EQ(got.ip.ToStr(), sent->ip.ToStr()) << bits;
      EXPECT_EQ(got.ip.type, sent->ip.type) << bits;
      EXPECT_STREQ(got.name, sent->name) << bits;
      EXPECT_EQ(got.type, sent->type) << bits;
      // A field the layout leaves out must come back as 0, not as the sent value. The first NIC
      // has state 1 and protocol 2, so a mix-up would show.
      EXPECT_EQ(got.state.load(), format.Has(NicAddressFormat::kState) ? sent->state.load() : 0u) << bits;
      EXPECT_EQ(got.protocol.load(), format.Has(NicAddressFormat::kProtocol) ? sent->protocol.load() : 0u) << bits;
      // The same precedence as in the encoder: with both address bits set, the fixed word
      // 0xFFFFFFFF replaces the NIC's own mark.
      uint32_t mark = format.Has(NicAddressFormat::kMarked) ? 0xFFFFFFFF
                      : format.Has(NicAddressFormat::kMark) ? sent->mark
                                                            : 0;
      EXPECT_EQ(got.mark, mark) << bits;
      // What the wire does not carry has the defaults.
      EXPECT_EQ(got.metric, 0);
      // The sent records had scope 5 and metric 3, so finding the defaults here proves that
      // neither travels.
      EXPECT_EQ(got.scope, 0xFFFFFFFFu);
      EXPECT_EQ(got.prefix_len, 0);
      ++sent;
    }
  }
}

TEST(NicAddressWire, MarkedReaderAcceptsLegacyRecords) {
  NicAddressList nics = TwoNics();
  Bytes legacy = Encode(nics, NicAddressFormat::kState);
  bool ok = false;
  // Written in the short layout but read as marked. The first word is not 0xFFFFFFFF, so the
  // reader takes it as the IPv4 address of a short record. State is still expected, as that bit is
  // set on both sides.
  NicAddressList back = Decode(legacy, NicAddressFormat::kMarked | NicAddressFormat::kState, &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back.front().ip.ToStr(), "10.0.0.5");
  EXPECT_EQ(back.front().ip.type, IPADDR_IPV4);
  EXPECT_EQ(back.front().mark,
            0x0500000Au);  // the address word, read little-endian
  EXPECT_STREQ(back.front().name, "eth0");
  EXPECT_EQ(back.front().state.load(), 1u);

  // A mixed list: marked and legacy records side by side.
  Bytes mixed = U32(2) + U32(0xFFFFFFFF) + Bytes{1, 0, 0, 0} + kV6Addr16 + kIbTail + Bytes{192, 168, 1, 2} + kEthTail;
  // The layout is decided per record from its first word: 0xFFFFFFFF starts a 44-byte record,
  // while the bytes 192, 168, 1, 2 start a 24-byte one.
  back = Decode(mixed, NicAddressFormat::kMarked, &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back.front().ip.ToStr(), "fd00::1");
  EXPECT_EQ(back.back().ip.ToStr(), "192.168.1.2");
}

TEST(NicAddressWire, EmptyListsAndShortInput) {
  NicAddressList empty;
  EXPECT_EQ(Encode(empty, 0), U32(0));
  EXPECT_EQ(Encode(empty, 15), U32(0));
  // Only IPv6 records in the legacy layout: nothing but a zero count.
  NicAddressList v6_only;
  v6_only.push_back(Nic("fe80::1", "eth1", NICADDRTYPE_STANDARD, 0, 0, 0));
  EXPECT_EQ(Encode(v6_only, NicAddressFormat::kState), U32(0));

  // Starts filled, so the empty result shows that a successful decode replaces the old contents.
  NicAddressList target = TwoNics();
  Bytes zero = U32(0);
  Decoder dec(reinterpret_cast<const char*>(zero.data()), zero.size());
  dec % NicListAs(target, NicAddressFormat{1});
  EXPECT_TRUE(dec.Ok());
  EXPECT_TRUE(target.empty());

  NicAddressList untouched = TwoNics();
  // Two of the four count bytes. Without a full count the target is left as it was, unlike a list
  // cut later, which keeps the records read so far.
  Bytes short_count = {1, 0};
  Decoder short_dec(reinterpret_cast<const char*>(short_count.data()), short_count.size());
  short_dec % NicListAs(untouched, NicAddressFormat{1});
  EXPECT_TRUE(short_dec.Failed());
  EXPECT_EQ(untouched.size(), 2u);
}

TEST(NicAddressWire, TruncatedListKeepsTheWholeRecords) {
  NicAddressList nics = TwoNics();
  nics.push_back(Nic("10.0.0.6", "eth2", NICADDRTYPE_STANDARD, 0, 0, 0));
  const uint32_t formats[] = {0, 1, 4, 11};
  for (uint32_t bits : formats) {
    // The short layout would skip IPv6 records, so they are removed first. Then the list size
    // equals the count written and the record size below divides evenly.
    NicAddressList list = NicAddressFormat{bits}.IsLegacy() ? NetworkCard::nic_list_ipv4_only(nics) : nics;
    list.push_back(Nic("10.0.0.7", "eth3", NICADDRTYPE_STANDARD, 0, 0, 0));
    Bytes whole = Encode(list, bits);
    // For format 0 that is three records in 76 bytes: (76 - 4) / 3 = 24.
    size_t record = (whole.size() - 4) / list.size();
    // Cut inside the third record.
    Bytes cut(whole.begin(), whole.begin() + 4 + 2 * record + record / 2);
    // Preset to true, so the check fails unless Decode really reports the error.
    bool ok = true;
    NicAddressList back = Decode(cut, bits, &ok);
    EXPECT_FALSE(ok) << bits;
    ASSERT_EQ(back.size(), 2u) << bits;
    EXPECT_EQ(back.front().ip.ToStr(), list.front().ip.ToStr());
    // Every shorter cut fails without throwing and keeps only whole records.
    for (size_t len = 0; len < whole.size(); ++len) {
      Bytes part(whole.begin(), whole.begin() + len);
      NicAddressList got = Decode(part, bits, &ok);
      EXPECT_FALSE(ok) << bits << " " << len;
      // The guard for lengths under 4 is needed because the subtraction is unsigned and would
      // wrap. With 24-byte records, length 51 leaves one whole record and 52 leaves two.
      EXPECT_EQ(got.size(), len < 4 ? 0u : (len - 4) / record) << bits << " " << len;
    }
  }
}

TEST(NicAddressWire, HostileFieldsAreTamed) {
  // A name of 16 characters without NUL keeps 15; an unknown family byte
  // gives 0.0.0.0; a large type byte is read signed.
  Bytes record = U32(1) + U32(9) + Bytes{7, 0, 0, 0} + kV4Addr16 + Name("ABCDEFGHIJKLMNOP") + Bytes{0xff, 0, 0, 0};
  bool ok = false;
  NicAddressList back = Decode(record, NicAddressFormat::kMark, &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_STREQ(back.front().name, "ABCDEFGHIJKLMNO");
  EXPECT_EQ(back.front().ip.ToStr(), "0.0.0.0");
  EXPECT_EQ(back.front().type, -1);
  EXPECT_EQ(back.front().TypeToStr(), "unknown");

  // A count far beyond the payload ends at the first missing record.
  Bytes huge = U32(0xFFFFFFFF) + Bytes{10, 0, 0, 1} + kEthTail;
  // The read stops when the payload runs out, not when the count is reached, so 0xFFFFFFFF costs
  // one good record and one failed read.
  back = Decode(huge, 0, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(back.size(), 1u);
}

// A record that carries a NIC list among other fields.
struct HeartbeatLike {
  // The plain fields on both sides of the list reveal a codec that consumes too many or too few
  // bytes.
  uint32_t before = 0;
  NicAddressList nics;
  // Not encoded itself, though it selects the list format, so it must be set before either
  // encoding or decoding.
  uint16_t feature_flags = 0;
  uint32_t after = 0;

  // One field list serves writing, reading and the text form; the context type decides what
  // happens to each field.
  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    // Flag 0x02 selects the longer layout with the mark and 0x20 adds the state word. With
    // neither, the list falls back to the short layout.
    uint32_t bits = (obj->feature_flags & 0x02) ? NicAddressFormat::kMark : 0;
    if (obj->feature_flags & 0x20) bits |= NicAddressFormat::kState;
    ctx % obj->before % NicListAs(obj->nics, NicAddressFormat{bits}) % obj->after;
  }
};

TEST(NicAddressWire, NicListIsOneFieldOfAFieldList) {
  for (uint16_t flags : {uint16_t{0}, uint16_t{0x02}, uint16_t{0x22}}) {
    HeartbeatLike sent;
    sent.before = 0x11223344;
    sent.after = 0x55667788;
    sent.feature_flags = flags;
    sent.nics = TwoNics();
    std::vector<char> buf(512);
    Encoder enc(buf.data(), static_cast<uint32_t>(buf.size()));
    enc % sent;
    ASSERT_TRUE(enc.Fits());
    HeartbeatLike got;
    got.feature_flags = flags;  // the reader sees the same header flags
    Decoder dec(buf.data(), enc.Length());
    dec % got;
    ASSERT_TRUE(dec.Ok()) << flags;
    // The reader must end exactly where the writer did, with nothing left over.
    EXPECT_EQ(dec.Position(), enc.Length());
    EXPECT_EQ(got.before, sent.before);
    EXPECT_EQ(got.after, sent.after);
    // Without 0x02 the short layout applies and the IPv6 NIC is gone.
    EXPECT_EQ(got.nics.size(), (flags & 0x02) ? 2u : 1u);
    EXPECT_EQ(got.nics.front().state.load(), (flags & 0x20) ? 1u : 0u);
  }
}

TEST(NicAddressWire, TextFormShowsTheWrittenRecords) {
  HeartbeatLike msg;
  msg.before = 1;
  msg.after = 2;
  msg.nics = TwoNics();
  // The text follows the format in which records it lists but not in which fields: metric and
  // scope appear although they do not travel, and so does the mark the short layout omits.
  EXPECT_EQ(FieldsToStr(msg), "1 [(ip=10.0.0.5 type=tcp state=down scope=5 mark=7 metric=3)] 2");
  msg.feature_flags = 0x02;
  EXPECT_EQ(FieldsToStr(msg),
            "1 [(ip=10.0.0.5 type=tcp state=down scope=5 mark=7 metric=3) "
            "(ip=fd00::1 type=rdma state=up scope=5 mark=0 metric=3)] 2");
}

}  // namespace
