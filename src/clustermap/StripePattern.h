// Stripe patterns: how the data of a directory or file is laid out (plain
// striping, mirroring, standby copies or erasure coding), and the stripe
// pattern record that namespace messages carry.
//
// Record layout (little-endian, no padding): u32 record length (these four
// bytes included), u32 type, u32 chunk size, u16 pool id, then the content of
// the type: u32 default count, a collection of u16 stripe targets, and for
// ECPattern four u32 EC fields (data blocks, parity blocks, block size,
// extra).
//
// Threading: patterns are plain values without locks; an owner that shares
// one between threads serialises access itself, and clone() gives a thread
// its own copy.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/msg/Decoder.h"
#include "net/msg/Encoder.h"

enum class StripePatternType : uint32_t {
  Raid0 = 1,
  Mirror = 2,
  Standby = 3,
  EC = 4,
};

// Selects the type translation of StripePattern::DecodeFmt; only the lowest
// bit counts.
using StripePatternFormat = uint32_t;

class StripePattern {
 public:
  // Header bytes before the content: length, type, chunk size, pool id.
  static constexpr uint32_t kHeaderSize = 4 + 4 + 4 + 2;

  virtual ~StripePattern() = default;

  virtual std::unique_ptr<StripePattern> clone() const = 0;
  virtual unsigned default_nr_osds() const = 0;
  virtual void set_default_nr_osds(unsigned count) = 0;
  virtual unsigned MinNrOsds() const = 0;
  virtual unsigned AssignedNrOsds() const = 0;
  virtual unsigned min_num_osds() const = 0;
  virtual const std::vector<uint16_t>& ImmutableStripeOsds() const = 0;
  virtual std::vector<uint16_t>& MutableStripeOsds() = 0;
  // Copies `other`'s stripe targets over this pattern's, position by
  // position, when both lists have the same length; false (and no change)
  // for a null `other` or different lengths.
  virtual bool UpdateStripeOsds(StripePattern* other) = 0;
  virtual void EncodeContent(Encoder& enc) const = 0;
  virtual void DecodeContent(Decoder& dec) = 0;
  // Precondition: `other` holds a pattern of this pattern's class.
  virtual bool IsEntryEquals(const std::shared_ptr<StripePattern>& other) const = 0;

  // Reads one record at the decoder's position. Null (decoder failed) for a
  // short header, chunk size 0, a type outside 1..4 or a content that does
  // not decode; the last case logs the type.
  static std::unique_ptr<StripePattern> Decode(Decoder& dec);
  // As Decode, with the type translated first: a set lowest format bit makes
  // every record a standby pattern, a clear one turns standby into mirror.
  static std::unique_ptr<StripePattern> DecodeFmt(StripePatternFormat format, Decoder& dec);

  // "Raid0", "Mirror", "Standby", "EC", or "Unknown:" and the signed value.
  static std::string TypeToStr(StripePatternType type);
  std::string TypeToStr() const { return TypeToStr(type_); }

  // Same type, chunk size and pool, then IsEntryEquals. Precondition: `other`
  // holds a pattern.
  bool IsStripeEntryEquals(const std::shared_ptr<StripePattern>& other) const;

  StripePatternType type() const { return type_; }
  uint32_t chunk_size() const { return chunk_size_; }
  void set_chunk_size(uint32_t size) { chunk_size_ = size; }
  uint16_t pool_id() const { return pool_id_; }
  void set_pool_id(uint16_t id) { pool_id_ = id; }

 protected:
  StripePattern(StripePatternType type, uint32_t chunk_size, uint16_t pool_id)
      : type_(type), chunk_size_(chunk_size), pool_id_(pool_id) {}
  StripePattern(const StripePattern&) = default;
  StripePattern& operator=(const StripePattern&) = default;

  // The content shared by every class: default count and stripe targets.
  void EncodeTargets(Encoder& enc) const;
  void DecodeTargets(Decoder& dec);
  bool TargetsEqual(const StripePattern& other) const;

  StripePatternType type_;
  uint32_t chunk_size_;
  uint16_t pool_id_;
  std::vector<uint16_t> stripe_targets_;
  uint32_t default_nr_osds_ = 0;
};

// The parts the four classes share; kMinNumOsds is each class's own minimum.
template <typename Derived, StripePatternType kType, unsigned kMinNumOsds>
class StripePatternOf : public StripePattern {
 public:
  explicit StripePatternOf(uint32_t chunk_size = 0, uint16_t pool_id = 0, unsigned default_nr_osds = 0)
      : StripePattern(kType, chunk_size, pool_id) {
    default_nr_osds_ = default_nr_osds;
  }

  std::unique_ptr<StripePattern> clone() const override {
    return std::make_unique<Derived>(static_cast<const Derived&>(*this));
  }
  unsigned default_nr_osds() const override { return default_nr_osds_; }
  void set_default_nr_osds(unsigned count) override { default_nr_osds_ = count; }
  unsigned MinNrOsds() const override { return 1; }
  unsigned AssignedNrOsds() const override { return static_cast<unsigned>(stripe_targets_.size()); }
  unsigned min_num_osds() const override { return kMinNumOsds; }
  const std::vector<uint16_t>& ImmutableStripeOsds() const override { return stripe_targets_; }
  std::vector<uint16_t>& MutableStripeOsds() override { return stripe_targets_; }
  bool UpdateStripeOsds(StripePattern* other) override {
    if (other == nullptr) return false;
    const std::vector<uint16_t>& theirs = other->ImmutableStripeOsds();
    if (theirs.size() != stripe_targets_.size()) return false;
    stripe_targets_ = theirs;
    return true;
  }
  void EncodeContent(Encoder& enc) const override { EncodeTargets(enc); }
  void DecodeContent(Decoder& dec) override { DecodeTargets(dec); }
  bool IsEntryEquals(const std::shared_ptr<StripePattern>& other) const override { return TargetsEqual(*other); }
};

class Raid0Pattern : public StripePatternOf<Raid0Pattern, StripePatternType::Raid0, 1> {
 public:
  using StripePatternOf::StripePatternOf;
};

class MirrorPattern : public StripePatternOf<MirrorPattern, StripePatternType::Mirror, 2> {
 public:
  using StripePatternOf::StripePatternOf;
};

class StandbyPattern : public StripePatternOf<StandbyPattern, StripePatternType::Standby, 2> {
 public:
  using StripePatternOf::StripePatternOf;
};

class ECPattern : public StripePatternOf<ECPattern, StripePatternType::EC, 1> {
 public:
  static constexpr uint32_t kDefaultBlockSize = 65536;

  using StripePatternOf::StripePatternOf;

  void EncodeContent(Encoder& enc) const override;
  void DecodeContent(Decoder& dec) override;

  uint32_t ec_data_blocks = 0;
  uint32_t ec_parity_blocks = 0;
  uint32_t ec_block_size = kDefaultBlockSize;
  uint32_t ec_extra = 0;
};

// Writes one stripe pattern record; the length word is back-filled once the
// content is written (not in a sizing pass or when the head did not fit).
Encoder& operator%(Encoder& enc, const StripePattern& pattern);
// Reads one record into `pattern` (null on failure, decoder failed).
Decoder& operator%(Decoder& dec, std::unique_ptr<StripePattern>& pattern);
Decoder& operator%(Decoder& dec, std::shared_ptr<StripePattern>& pattern);
