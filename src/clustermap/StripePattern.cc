/*
 * Writes and reads stripe pattern records: a length, type, chunk size and pool id, followed by
 * content that depends on the type. Decoding reads the header, settles the type, creates the
 * matching class and lets it read its own content; a failure at any step marks the decoder failed
 * and yields null. Encoding writes the same fields in the same order and fills in the length last.
 * Each encode method must therefore stay in step with its decode counterpart.
 */
#include "clustermap/StripePattern.h"

#include <fmt/format.h>

#include "common/toolkit/Log.h"
#include "net/msg/Fields.h"

namespace {

// The type stays a plain integer so that it can be range-checked, and replaced by DecodeFmt,
// before it selects a class.
struct RecordHeader {
  uint32_t type = 0;
  uint32_t chunk_size = 0;
  uint16_t pool_id = 0;
};

// Reads the header; false (decoder failed) for a short header, chunk size 0
// or an unknown type.
bool ReadHeader(Decoder& dec, RecordHeader& header) {
  uint32_t length;
  // The length comes first in the record and is read here only to reach the fields behind it.
  dec % length % header.type % header.chunk_size % header.pool_id;
  if (dec.Failed()) return false;
  if (header.chunk_size == 0) {
    dec.Fail();
    return false;
  }
  return true;
}

std::unique_ptr<StripePattern> MakePattern(const RecordHeader& header) {
  switch (static_cast<StripePatternType>(header.type)) {
    case StripePatternType::Raid0:
      return std::make_unique<Raid0Pattern>(header.chunk_size, header.pool_id);
    case StripePatternType::Mirror:
      return std::make_unique<MirrorPattern>(header.chunk_size, header.pool_id);
    case StripePatternType::Standby:
      return std::make_unique<StandbyPattern>(header.chunk_size, header.pool_id);
    case StripePatternType::EC:
      return std::make_unique<ECPattern>(header.chunk_size, header.pool_id);
  }
  // Reached when the cast value matches no case; ReadContent turns the null into a decoder
  // failure.
  return nullptr;
}

// Makes the pattern of the header's type and reads its content; null when
// the type is unknown (decoder failed) or the content did not decode.
std::unique_ptr<StripePattern> ReadContent(Decoder& dec, const RecordHeader& header) {
  std::unique_ptr<StripePattern> pattern = MakePattern(header);
  if (!pattern) {
    dec.Fail();
    return nullptr;
  }
  pattern->DecodeContent(dec);
  if (!dec.Ok()) {
    dec.Fail();
    return nullptr;
  }
  return pattern;
}

bool KnownType(uint32_t type) { return type >= 1 && type <= 4; }

}  // namespace

void StripePattern::EncodeTargets(Encoder& enc) const { enc % default_nr_osds_ % Coll(stripe_targets_); }

void StripePattern::DecodeTargets(Decoder& dec) {
  stripe_targets_.clear();
  dec % default_nr_osds_ % Coll(stripe_targets_);
}

bool StripePattern::TargetsEqual(const StripePattern& other) const {
  return default_nr_osds_ == other.default_nr_osds_ && stripe_targets_ == other.stripe_targets_;
}

std::unique_ptr<StripePattern> StripePattern::Decode(Decoder& dec) {
  RecordHeader header;
  if (!ReadHeader(dec, header)) return nullptr;
  // Types outside 1 to 4 stop here, before a pattern is created and without the log line below,
  // which reports content that did not decode.
  if (!KnownType(header.type)) {
    dec.Fail();
    return nullptr;
  }
  std::unique_ptr<StripePattern> pattern = ReadContent(dec, header);
  if (!pattern) LOG(GENERAL, ERR, "Failed to decode pattern={}", header.type);
  return pattern;
}

std::unique_ptr<StripePattern> StripePattern::DecodeFmt(StripePatternFormat format, Decoder& dec) {
  RecordHeader header;
  if (!ReadHeader(dec, header)) return nullptr;
  auto standby = static_cast<uint32_t>(StripePatternType::Standby);
  // Bit 0 of the format decides between Standby and Mirror. When set, it makes the record Standby
  // whatever type the header carries; when clear, a Standby header becomes Mirror and other types
  // stay. This has to happen before ReadContent, which picks the class by type.
  if (format & 1) {
    header.type = standby;
  } else if (header.type == standby) {
    header.type = static_cast<uint32_t>(StripePatternType::Mirror);
  }
  if (!KnownType(header.type)) {
    dec.Fail();
    return nullptr;
  }
  std::unique_ptr<StripePattern> pattern = ReadContent(dec, header);
  if (!pattern) LOG(GENERAL, ERR, "Failed to decode pattern={}", header.type);
  return pattern;
}

std::string StripePattern::TypeToStr(StripePatternType type) {
  switch (type) {
    case StripePatternType::Raid0:
      return "Raid0";
    case StripePatternType::Mirror:
      return "Mirror";
    case StripePatternType::Standby:
      return "Standby";
    case StripePatternType::EC:
      return "EC";
  }
  return fmt::format("Unknown:{}", static_cast<int32_t>(type));
}

// `other` must not be null. IsEntryEquals is reached only for two patterns of the same type, chunk
// size and pool.
bool StripePattern::IsStripeEntryEquals(const std::shared_ptr<StripePattern>& other) const {
  if (type_ != other->type_) return false;
  if (chunk_size_ != other->chunk_size_ || pool_id_ != other->pool_id_) return false;
  return IsEntryEquals(other);
}

void ECPattern::EncodeContent(Encoder& enc) const {
  // The targets go ahead of the EC fields, the order in which DecodeContent reads them.
  EncodeTargets(enc);
  enc % ec_data_blocks % ec_parity_blocks % ec_block_size % ec_extra;
}

void ECPattern::DecodeContent(Decoder& dec) {
  DecodeTargets(dec);
  dec % ec_data_blocks % ec_parity_blocks % ec_block_size % ec_extra;
}

Encoder& operator%(Encoder& enc, const StripePattern& pattern) {
  // Remembers where the record begins, since the encoder may already hold other data.
  uint32_t start = enc.Length();
  uint32_t capacity_then = enc.Capacity();
  enc.Put<uint32_t>(0);
  enc % pattern.type() % pattern.chunk_size() % pattern.pool_id();
  pattern.EncodeContent(enc);
  // The length is known only now and replaces the placeholder. It counts its own field too: a
  // record from offset 100 to 140 stores 40.
  enc.PatchU32(start, enc.Length() - start, capacity_then);
  return enc;
}

Decoder& operator%(Decoder& dec, std::unique_ptr<StripePattern>& pattern) {
  // The former pattern is replaced even on failure, so the caller finds null after a bad record.
  pattern = StripePattern::Decode(dec);
  return dec;
}

Decoder& operator%(Decoder& dec, std::shared_ptr<StripePattern>& pattern) {
  pattern = StripePattern::Decode(dec);
  return dec;
}
