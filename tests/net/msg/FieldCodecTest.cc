/*
 * Checks the encoding of single fields, such as integers, strings, raw blocks and padding, and
 * what happens when the buffer ends too soon. An Encoder keeps counting past its buffer, so that
 * Length gives the size needed, while a Decoder that has failed once stays failed. Reading tests
 * take their Decoder from Exact; the overflow test builds its Encoders by hand, where other tests
 * use EncodeBytes.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/msg/Fields.h"
#include "net/msg/HexBytes.h"

namespace {

using Bytes = std::vector<char>;

// A decoder over a heap copy of exactly the given bytes, so that a read past
// them is caught by the address sanitizer.
class Exact {
 public:
  explicit Exact(const Bytes& bytes) : block_(std::make_unique<char[]>(bytes.size())) {
    std::copy(bytes.begin(), bytes.end(), block_.get());
    size_ = bytes.size();
  }
  // Each call starts a fresh decoder at the first byte. The decoder works on block_ itself, so the
  // Exact must outlive it and any view read through it.
  Decoder Dec() const { return Decoder(block_.get(), size_); }

 private:
  std::unique_ptr<char[]> block_;
  size_t size_;
};

TEST(FieldCodecTest, IntegersAreLittleEndian) {
  EXPECT_EQ(EncodeBytes([](Encoder& e) { e % uint16_t{0x1234}; }), HexBytes("34 12"));
  EXPECT_EQ(EncodeBytes([](Encoder& e) { e % uint64_t{1}; }), HexBytes("01 00 00 00 00 00 00 00"));
  EXPECT_EQ(EncodeBytes([](Encoder& e) { e % int32_t{-1}; }), HexBytes("FF FF FF FF"));
  EXPECT_EQ(EncodeBytes([](Encoder& e) { e % true % false % uint8_t{0x7F}; }), HexBytes("01 00 7F"));

  Exact in(HexBytes("34 12 FE FF FF FF 02"));
  Decoder dec = in.Dec();
  uint16_t u16;
  int32_t i32;
  bool flag = false;
  dec % u16 % i32 % flag;
  EXPECT_TRUE(dec.Ok());
  EXPECT_EQ(u16, 0x1234);
  EXPECT_EQ(i32, -2);
  EXPECT_TRUE(flag);  // any non-zero byte
}

TEST(FieldCodecTest, StringFieldsPadFromTheirLengthWord) {
  struct Case {
    std::string text;
    bool pad4;
    std::string hex;
  };
  // The length word leaves out the NUL. With padding, text plus NUL is filled up to a multiple of
  // 4: ab takes 2 + 1 + 1 = 4 bytes, abcd 4 + 1 + 3 = 8. The length decides where the text ends,
  // so a NUL inside it survives.
  const Case cases[] = {
      {"", true, "00 00 00 00 00 00 00 00"},
      {"", false, "00 00 00 00 00"},
      {"abc", true, "03 00 00 00 61 62 63 00"},
      {"abc", false, "03 00 00 00 61 62 63 00"},
      {"ab", true, "02 00 00 00 61 62 00 00"},
      {"abcd", true, "04 00 00 00 61 62 63 64 00 00 00 00"},
      {"abcd", false, "04 00 00 00 61 62 63 64 00"},
      {std::string("a\0b", 3), false, "03 00 00 00 61 00 62 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    Bytes bytes = EncodeBytes([&](Encoder& e) {
      if (c.pad4) {
        e % Pad4(c.text);
      } else {
        e % NoPad(c.text);
      }
    });
    EXPECT_EQ(bytes, HexBytes(c.hex));

    Exact in(bytes);
    Decoder owned = in.Dec();
    Decoder viewed = in.Dec();
    std::string text = "old";
    StrView view;
    if (c.pad4) {
      owned % Pad4(text);
      viewed % Pad4(view);
    } else {
      owned % NoPad(text);
      viewed % NoPad(view);
    }
    EXPECT_TRUE(owned.Ok());
    // The padding must be consumed as well, or the next field would start inside it.
    EXPECT_EQ(owned.Position(), bytes.size());
    EXPECT_EQ(text, c.text);
    EXPECT_TRUE(viewed.Ok());
    EXPECT_EQ(view.View(), c.text);
  }
}

TEST(FieldCodecTest, Pad4StringAtAnOddPositionStillTakesMultipleOfFour) {
  // The fill is counted from the string itself, not from the start of the payload: 1 + 4 + 4 = 9
  // bytes, with no fill after the first byte.
  Bytes bytes = EncodeBytes([](Encoder& e) { e % uint8_t{9} % Pad4(std::string("ab")); });
  EXPECT_EQ(bytes, HexBytes("09 02 00 00 00 61 62 00 00"));
}

TEST(FieldCodecTest, BrokenStringsFailAndLeaveTheTargetEmpty) {
  struct Case {
    const char* what;
    std::string hex;
    bool pad4;
  };
  // In the all-ones row, adding 1 for the NUL in 32 bits would give 0, and a bounds check on that
  // sum would pass.
  const Case cases[] = {
      {"length beyond the payload", "05 00 00 00 61 62 63 00", false},
      {"terminator not zero", "03 00 00 00 61 62 63 01", false},
      {"padding missing at the end", "02 00 00 00 61 62 00", true},
      {"length word all ones", "FF FF FF FF 61 62", false},
      {"length word cut", "03 00 00", false},
      {"empty payload", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Exact in(HexBytes(c.hex));
    Decoder dec = in.Dec();
    std::string text = "previous";
    if (c.pad4) {
      dec % Pad4(text);
    } else {
      dec % NoPad(text);
    }
    EXPECT_FALSE(dec.Ok());
    EXPECT_TRUE(text.empty());

    Decoder view_dec = in.Dec();
    StrView view;
    view_dec % NoPad(view);
    // The padded row lacks just its fill; read unpadded it is a whole string, so nothing is asked
    // of the view there.
    if (!c.pad4) {
      EXPECT_FALSE(view_dec.Ok());
    }
  }
}

TEST(FieldCodecTest, OverflowCountsOnAndWritesOnlyWholeFields) {
  // 24 bytes: u64, u32, string "abc" (8), u32.
  auto fields = [](Encoder& e) { e % uint64_t{0x1111111111111111} % uint32_t{0x22222222} % NoPad(std::string("abc")) % uint32_t{7}; };
  Bytes small(10, '\x55');
  Encoder tight(small.data(), 10);
  fields(tight);
  // Capacity 0 marks the overflow, while Length still runs to 8 + 4 + 8 + 4 = 24.
  EXPECT_EQ(tight.Capacity(), 0u);
  EXPECT_EQ(tight.Length(), 24u);
  EXPECT_EQ(Bytes(small.begin(), small.begin() + 8), HexBytes("11 11 11 11 11 11 11 11"));
  EXPECT_EQ(Bytes(small.begin() + 8, small.end()), HexBytes("55 55"));  // the u32 did not fit: untouched

  Encoder sizing = Encoder::Sizing();
  fields(sizing);
  EXPECT_EQ(sizing.Capacity(), 0u);
  EXPECT_EQ(sizing.Length(), 24u);

  Bytes exact(24);
  Encoder fits(exact.data(), 24);
  fields(fits);
  // Without overflow Capacity stays at the full 24, even with no room left.
  EXPECT_EQ(fits.Capacity(), 24u);
  EXPECT_EQ(fits.Length(), 24u);
  EXPECT_TRUE(fits.Fits());
}

TEST(FieldCodecTest, FailedDecoderStaysFailedAndZeroesTypedReads) {
  Exact in(HexBytes("01 02 03"));
  Decoder dec = in.Dec();
  uint32_t wide = 99;
  uint8_t narrow = 99;
  // Finds 3 of the 4 bytes it needs and yields 0, not a partial value.
  dec % wide;
  dec % narrow;  // the byte is there, but the decoder has failed
  EXPECT_TRUE(dec.Failed());
  EXPECT_EQ(wide, 0u);
  EXPECT_EQ(narrow, 0u);
}

TEST(FieldCodecTest, BlocksAndZeroFill) {
  std::array<char, 3> raw = {'x', 'y', 'z'};
  Bytes bytes = EncodeBytes([&](Encoder& e) { e % RawBlock(raw) % ZeroFill(2); });
  EXPECT_EQ(bytes, HexBytes("78 79 7A 00 00"));
  Exact in(bytes);
  Decoder dec = in.Dec();
  std::array<char, 3> back{};
  dec % RawBlock(back) % ZeroFill(2);
  EXPECT_TRUE(dec.Ok());
  EXPECT_EQ(back, raw);
}

// The pad object is made before the fields, yet its zeros follow them: it acts when it goes out of
// scope, so it must be declared first and live through the whole field list.
struct Padded {
  std::array<char, 13> body{};
  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    PadFieldTo<Ctx> pad(ctx, 8);
    ctx % RawBlock(obj->body);
  }
};
struct Whole {
  uint64_t a = 1;
  uint64_t b = 2;
  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    PadFieldTo<Ctx> pad(ctx, 8);
    ctx % obj->a % obj->b;
  }
};

TEST(FieldCodecTest, RecordPaddingToEight) {
  Padded padded;
  Bytes bytes = EncodeBytes([&](Encoder& e) { e % padded; });
  ASSERT_EQ(bytes.size(), 16u);
  EXPECT_EQ(Bytes(bytes.begin() + 13, bytes.end()), HexBytes("00 00 00"));
  EXPECT_EQ(EncodeBytes([](Encoder& e) { e % Whole{}; }).size(), 16u);

  // A reader whose padding would pass the end fails.
  Bytes cut(bytes.begin(), bytes.begin() + 14);
  Exact in(cut);
  Decoder dec = in.Dec();
  Padded back;
  // The 13 body bytes are there, but only 1 of the 3 fill bytes.
  dec % back;
  EXPECT_FALSE(dec.Ok());
  Exact whole(bytes);
  Decoder full = whole.Dec();
  full % back;
  EXPECT_TRUE(full.Ok());
  EXPECT_EQ(full.Position(), 16u);
}

TEST(FieldCodecTest, TrailingBytesDoNotFailTheSuccessTest) {
  Exact in(HexBytes("07 00 00 00 AA BB"));
  Decoder dec = in.Dec();
  uint32_t value;
  // Ok tells that the reads stayed inside the payload, not that they used it up: 4 of 6 bytes are
  // taken here.
  dec % value;
  EXPECT_TRUE(dec.Ok());
  EXPECT_EQ(value, 7u);
}

}  // namespace
