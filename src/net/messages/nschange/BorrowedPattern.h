// BorrowedPattern: the stripe pattern field of a request. A sender points
// `ref` at its own pattern, which must outlive the send; decoding reads the
// record into a pattern the message owns (replacing, and so destroying, one
// decoded before) and points `ref` at it. The encoder writes the record with
// the stripe pattern writer of clustermap/StripePattern.h.
//
// Precondition for sending: a pattern is set (ref or own); without one no
// record is written and the payload is not a valid request.
//
// Contexts other than the coder see the pattern's type, chunk size, pool id,
// default target count and targets; a context that fills the message gives
// it an owned Raid0 pattern holding the filled values.
//
// Threading: as the message that holds it.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>

#include "clustermap/StripePattern.h"
#include "net/msg/Fields.h"

struct BorrowedPattern {
  BorrowedPattern() = default;
  BorrowedPattern(const BorrowedPattern&) = delete;
  BorrowedPattern& operator=(const BorrowedPattern&) = delete;

  // The pattern an encoder writes; null when none is set.
  const StripePattern* Get() const { return ref ? ref : own.get(); }

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    if constexpr (std::is_same_v<Ctx, Encoder>) {
      if (const StripePattern* pattern = obj->Get()) ctx % *pattern;
    } else if constexpr (std::is_same_v<Ctx, Decoder>) {
      ctx % obj->own;
      obj->ref = obj->own.get();
    } else if constexpr (std::is_const_v<std::remove_pointer_t<This>>) {
      if (const StripePattern* pattern = obj->Get()) {
        ctx % static_cast<uint32_t>(pattern->type()) % pattern->chunk_size() % pattern->pool_id() %
            pattern->default_nr_osds() % Coll(pattern->ImmutableStripeOsds());
      }
    } else {
      if (!obj->own) obj->own = std::make_unique<Raid0Pattern>();
      obj->ref = obj->own.get();
      StripePattern& pattern = *obj->own;
      uint32_t chunk_size = pattern.chunk_size();
      uint16_t pool_id = pattern.pool_id();
      uint32_t default_nr_osds = pattern.default_nr_osds();
      ctx % chunk_size % pool_id % default_nr_osds % Coll(pattern.MutableStripeOsds());
      pattern.set_chunk_size(chunk_size);
      pattern.set_pool_id(pool_id);
      pattern.set_default_nr_osds(default_nr_osds);
    }
  }

  const StripePattern* ref = nullptr;
  std::unique_ptr<StripePattern> own;
};
