/*
 * Checks stripe patterns: their byte records, the translation of stored types, comparison, target
 * updates and cloning. Two worked patterns, one Raid0 and one EC, are paired with fixed records.
 * Tests run them through encoder and decoder, or damage a copy of the bytes and look at how
 * decoding ends. The damage relies on the layout of the common header, where the type starts at
 * byte 4 and the chunk size at byte 8.
 */
#include "clustermap/StripePattern.h"

#include <gtest/gtest.h>

#include "Bytes.h"
#include "LogCapture.h"

namespace {

// The length 0x1e is 30: an 18-byte header of length, type, chunk size, pool id and OSD count,
// then the 12-byte id collection. The chunk bytes 00000800 are little-endian for 0x80000 = 524288.
const std::string kRaid0Record =
    Hex("1e000000 01000000 00000800 0100 04000000 0c000000 02000000 0300 0700");
// The length 0x2a is 42: the 18-byte header, an empty id collection of 8 and four EC fields of 4
// bytes each. The third of these, 00000100, is 0x10000 = 65536.
const std::string kECRecord =
    Hex("2a000000 04000000 00000800 0100 06000000 08000000 00000000 04000000 02000000 00000100 00000000");

std::shared_ptr<StripePattern> WorkedRaid0() {
  auto pattern = std::make_shared<Raid0Pattern>(524288, 1, 4);
  pattern->MutableStripeOsds() = {3, 7};
  return pattern;
}

// Leaves ec_block_size as the constructor sets it, and the record expects 65536 there, so changing
// that default breaks the byte comparison.
std::shared_ptr<StripePattern> WorkedEC() {
  auto pattern = std::make_shared<ECPattern>(524288, 1, 6);
  pattern->ec_data_blocks = 4;
  pattern->ec_parity_blocks = 2;
  return pattern;
}

std::string Encode(const StripePattern& pattern) {
  return EncodeWith([&](Encoder& enc) { enc % pattern; });
}

TEST(StripePatternTest, WorkedRecordsEncodeAndDecodeBothWays) {
  struct Case {
    std::shared_ptr<StripePattern> pattern;
    std::string record;
  };
  for (const Case& c : {Case{WorkedRaid0(), kRaid0Record}, Case{WorkedEC(), kECRecord}}) {
    SCOPED_TRACE(c.pattern->TypeToStr());
    EXPECT_EQ(Encode(*c.pattern), c.record);
    Decoder dec(c.record.data(), c.record.size());
    std::shared_ptr<StripePattern> decoded = StripePattern::Decode(dec);
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(dec.Ok());
    EXPECT_EQ(dec.Position(), c.record.size());
    EXPECT_TRUE(decoded->IsStripeEntryEquals(c.pattern));
    // Encoding again is needed on top of the comparison above, because IsStripeEntryEquals does
    // not look at the EC fields.
    EXPECT_EQ(Encode(*decoded), c.record);
  }
  Decoder dec(kECRecord.data(), kECRecord.size());
  auto ec = StripePattern::Decode(dec);
  auto* as_ec = dynamic_cast<ECPattern*>(ec.get());
  ASSERT_NE(as_ec, nullptr);
  EXPECT_EQ(as_ec->ec_data_blocks, 4u);
  EXPECT_EQ(as_ec->ec_parity_blocks, 2u);
  EXPECT_EQ(as_ec->ec_block_size, 65536u);
}

// The length field is set to 0 and extra bytes follow the record. Decoding still stops after 30
// bytes, so the end is found from the content and not from the stored length.
TEST(StripePatternTest, RecordLengthIsNotTrusted) {
  std::string record = kRaid0Record;
  record[0] = 0;
  record += "tail";
  Decoder dec(record.data(), record.size());
  auto pattern = StripePattern::Decode(dec);
  ASSERT_TRUE(pattern);
  EXPECT_EQ(dec.Position(), kRaid0Record.size());
}

// A bad header fails the decoder without a log line, while a failure in the content after it is
// logged with the pattern type. The cut at 13 bytes falls inside the pool id, so it still counts
// as a header failure.
TEST(StripePatternTest, BadRecordsFailTheDecoderAndLogOnlyContentFailures) {
  std::string with_type0 = kRaid0Record;
  with_type0[4] = 0;
  std::string with_type5 = kRaid0Record;
  with_type5[4] = 5;
  std::string with_type6 = kRaid0Record;
  with_type6[4] = 6;
  std::string zero_chunk = kRaid0Record;
  zero_chunk.replace(8, 4, std::string(4, '\0'));
  // count 0 with a byte total of 10
  std::string bad_total = Hex("00000000 01000000 00000800 0100 04000000 0a000000 00000000");
  // Dropping 2 of 42 bytes cuts into the last EC field, so the header and the id collection still
  // read well.
  std::string short_ec = kECRecord.substr(0, kECRecord.size() - 2);
  struct Case {
    const char* name;
    std::string record;
    bool logged;
  };
  const Case cases[] = {
      {"type 0", with_type0, false},       {"type 5", with_type5, false},
      {"type 6", with_type6, false},       {"chunk size 0", zero_chunk, false},
      {"short header", kRaid0Record.substr(0, 13), false},
      {"collection total", bad_total, true}, {"short EC content", short_ec, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    Decoder dec(c.record.data(), c.record.size());
    EXPECT_EQ(StripePattern::Decode(dec), nullptr);
    EXPECT_TRUE(dec.Failed());
    EXPECT_EQ(log.Contains("Failed to decode pattern="), c.logged);
  }
  LogCapture log;
  Decoder dec(bad_total.data(), bad_total.size());
  EXPECT_EQ(StripePattern::Decode(dec), nullptr);
  EXPECT_TRUE(log.Contains("Failed to decode pattern=1"));
}

TEST(StripePatternTest, DecodeFmtTranslatesTypes) {
  auto with_type = [](uint8_t type) {
    std::string record = kRaid0Record;
    record[4] = static_cast<char>(type);
    return record;
  };
  struct Case {
    uint32_t format;
    uint8_t stored;
    StripePatternType decoded;
  };
  // Formats 1 and 3 give Standby whatever type is stored in these rows, even 9, which format 0
  // refuses below. In formats 0 and 2 a stored 3 becomes Mirror.
  const Case cases[] = {
      {0, 1, StripePatternType::Raid0},   {0, 2, StripePatternType::Mirror},
      {0, 3, StripePatternType::Mirror},  {2, 3, StripePatternType::Mirror},
      {1, 1, StripePatternType::Standby}, {1, 4, StripePatternType::Standby},
      {3, 9, StripePatternType::Standby},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << " stored " << int(c.stored));
    std::string record = with_type(c.stored);
    Decoder dec(record.data(), record.size());
    auto pattern = StripePattern::DecodeFmt(c.format, dec);
    ASSERT_TRUE(pattern);
    EXPECT_EQ(pattern->type(), c.decoded);
  }
  std::string unknown = with_type(9);
  Decoder dec(unknown.data(), unknown.size());
  EXPECT_EQ(StripePattern::DecodeFmt(0, dec), nullptr);
}

TEST(StripePatternTest, TypeTexts) {
  EXPECT_EQ(StripePattern::TypeToStr(StripePatternType::Raid0), "Raid0");
  EXPECT_EQ(StripePattern::TypeToStr(StripePatternType::Mirror), "Mirror");
  EXPECT_EQ(StripePattern::TypeToStr(StripePatternType::Standby), "Standby");
  EXPECT_EQ(StripePattern::TypeToStr(StripePatternType::EC), "EC");
  EXPECT_EQ(StripePattern::TypeToStr(static_cast<StripePatternType>(0)), "Unknown:0");
  // The number in the text is printed as signed, so 0xFFFFFFFF shows as -1.
  EXPECT_EQ(StripePattern::TypeToStr(static_cast<StripePatternType>(0xFFFFFFFF)), "Unknown:-1");
}

TEST(StripePatternTest, ComparisonsAndTargetUpdates) {
  // The variants differ from base in one respect each: chunk size, pool id, order of the OSDs or
  // pattern type. One difference is enough to make the entries unequal.
  auto base = WorkedRaid0();
  auto other_chunk = std::make_shared<Raid0Pattern>(65536, 1, 4);
  other_chunk->MutableStripeOsds() = {3, 7};
  auto other_pool = std::make_shared<Raid0Pattern>(524288, 2, 4);
  other_pool->MutableStripeOsds() = {3, 7};
  auto other_order = std::make_shared<Raid0Pattern>(524288, 1, 4);
  other_order->MutableStripeOsds() = {7, 3};
  auto mirror = std::make_shared<MirrorPattern>(524288, 1, 4);
  mirror->MutableStripeOsds() = {3, 7};
  EXPECT_TRUE(base->IsStripeEntryEquals(base->clone()));
  EXPECT_FALSE(base->IsStripeEntryEquals(other_chunk));
  EXPECT_FALSE(base->IsStripeEntryEquals(other_pool));
  EXPECT_FALSE(base->IsStripeEntryEquals(other_order));
  EXPECT_FALSE(base->IsStripeEntryEquals(mirror));

  auto ec_a = WorkedEC();
  auto ec_b = std::static_pointer_cast<StripePattern>(std::shared_ptr<StripePattern>(ec_a->clone()));
  static_cast<ECPattern&>(*ec_b).ec_block_size = 4096;  // EC fields are not compared
  EXPECT_TRUE(ec_a->IsStripeEntryEquals(ec_b));

  EXPECT_FALSE(base->UpdateStripeOsds(nullptr));
  auto three = std::make_shared<StandbyPattern>(1, 9, 0);
  three->MutableStripeOsds() = {1, 2, 3};
  // An update needs the same number of OSDs: three against two is refused and the list stays as it
  // was. The type does not have to match, so the mirror pattern is accepted below.
  EXPECT_FALSE(base->UpdateStripeOsds(three.get()));
  EXPECT_EQ(base->ImmutableStripeOsds(), (std::vector<uint16_t>{3, 7}));
  EXPECT_TRUE(base->UpdateStripeOsds(mirror->clone().get()));
  EXPECT_TRUE(base->UpdateStripeOsds(other_order.get()));
  EXPECT_EQ(base->ImmutableStripeOsds(), (std::vector<uint16_t>{7, 3}));
  EXPECT_EQ(base->chunk_size(), 524288u);

  // A clone owns its own list.
  auto copy = base->clone();
  copy->MutableStripeOsds().push_back(9);
  EXPECT_EQ(base->AssignedNrOsds(), 2u);
  EXPECT_EQ(copy->AssignedNrOsds(), 3u);
  EXPECT_EQ(mirror->min_num_osds(), 2u);
  EXPECT_EQ(three->min_num_osds(), 2u);
  EXPECT_EQ(base->min_num_osds(), 1u);
  EXPECT_EQ(ec_a->min_num_osds(), 1u);
}

TEST(StripePatternTest, SizingPassGivesTheRecordSizeAndShortBufferFails) {
  // A sizing encoder has no buffer and just counts, so a caller can learn the size first.
  Encoder sizing = Encoder::Sizing();
  sizing % *WorkedEC();
  EXPECT_EQ(sizing.Length(), kECRecord.size());
  std::string small(20, '\0');
  Encoder enc(small.data(), static_cast<uint32_t>(small.size()));
  enc % *WorkedEC();
  EXPECT_FALSE(enc.Fits());
  // The length keeps counting past the 20-byte buffer and reaches the full 42, which tells the
  // caller how much room is needed.
  EXPECT_EQ(enc.Length(), kECRecord.size());
}

}  // namespace
