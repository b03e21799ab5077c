// SetEntryWork: gives a directory a new erasure-coded stripe pattern.
// Refreshes the storage OSD states, mirror groups and the storage nodes' up
// marks from the master management node, checks the request against the
// cluster map (CheckSetEntryConfig), resolves the directory, reads its
// current pattern and sends the new ECPattern to its owner metadata node
// (SetPattern). Built by the SetEntry service from a copy of the request;
// the outcome is in the response's ResMes and the error slot is always left
// at 0, so the call answers with status OK.
//
// Threading: as EntryWork. The refresh writes the shared state store,
// mirror mapper and node marks under their own locks before any check.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "clustermap/StripePattern.h"
#include "namespace/EntryWork.h"
#include "proto/setentry.pb.h"

class SetEntryWork : public EntryWork {
 public:
  // Stripe sizes a pattern may have: a power of two in this range.
  static constexpr int64_t kMinStripeSize = 65536;
  static constexpr int64_t kMaxStripeSize = 2147483648;
  // The largest data part of one EC stripe (data blocks times block size).
  static constexpr uint64_t kMaxEcDataBytes = 4194304;
  // The default target count of a pattern whose request and old pattern
  // give none.
  static constexpr unsigned kDefaultNrOsds = 6;

  SetEntryWork(const WorkEnv& env, PaskAgent::SetEntryRequest request, PaskAgent::SetEntryResponse* response,
               LormErr* err, SynchronizedCounter* counter)
      : EntryWork(env, err, counter), request_(std::move(request)), response_(response) {}

  // The EC geometry checks of a pattern of `stripe_size` bytes with `data`
  // blocks of `block_size` bytes: none when the geometry fits, else the
  // refusal's log text.
  static std::optional<std::string> EcGeometryRefusal(int64_t stripe_size, uint32_t data, uint32_t block_size);

 private:
  void Run() override;
  PaskAgent::ResMes* Result() override { return response_->mutable_result(); }
  // The state download and the up marks; false after the failure is
  // written into the result.
  bool RefreshOsdStates();
  // Validates the request against the cluster map; fills the pool id (0:
  // not given) and the pattern type. False after a WARN line.
  bool CheckSetEntryConfig(uint16_t& pool_id, StripePatternType& type);
  // Resolves the directory, reads its pattern and sends the new one; false
  // after a WARN line.
  bool SetPattern(uint16_t& pool_id, StripePatternType& type);

  const PaskAgent::SetEntryRequest request_;
  PaskAgent::SetEntryResponse* const response_;
  int64_t stripe_size_ = 0;
  uint32_t ec_data_ = 0;
  uint32_t ec_parity_ = 0;
  uint32_t ec_block_size_ = ECPattern::kDefaultBlockSize;
};
