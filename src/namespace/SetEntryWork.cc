/*
 * Gives a directory a new erasure-coded stripe pattern. Run first refreshes OSD states, mirror
 * groups and node up-marks from the master manager, then checks the request against the pools and
 * EC groups, and last reads the entry's present pattern from its owner and sends the new one. The
 * checks leave stripe size, block size and block counts in members that SetPattern reads, so
 * CheckSetEntryConfig must succeed before it; pool_id is handed on by reference, with 0 meaning
 * not chosen. Refuse logs the exact reason, while the caller gets a general text.
 */
#include "namespace/SetEntryWork.h"

#include <algorithm>
#include <list>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "clustermap/ECMapper.h"
#include "clustermap/OsdMapper.h"
#include "clustermap/OsdStateStore.h"
#include "clustermap/Pool.h"
#include "clustermap/PoolStore.h"
#include "common/toolkit/Log.h"
#include "common/toolkit/Path.h"
#include "common/toolkit/StringTk.h"
#include "common/toolkit/UnitTools.h"
#include "namespace/ManageHelper.h"
#include "net/messages/base/ResultRespMsgs.h"
#include "net/messages/nschange/SetDirPatternMsg.h"
#include "net/messages/nsquery/EntryInfoMsgs.h"
#include "net/messages/records/EntryInfo.h"
#include "net/rpc/MsgLib.h"
#include "nodes/Node.h"
#include "nodes/NodeStoreStatsEx.h"
#include "nodes/sync/NodesTk.h"
#include "nodes/sync/UpMarks.h"

namespace {

// The smallest stripe of a directory that carries a bucket link.
const char kMinLinkStripe[] = "5M";

// A power of two shares no bit with its predecessor: 65536 & 65535 is 0, while 98304 & 98303 is
// 65536. Zero would pass that test alone, hence the check for a positive value.
bool IsPowerOfTwo(int64_t value) {
  return value > 0 && (value & (value - 1)) == 0;
}

bool Refuse(const std::string& text) {
  LOG(GENERAL, WARN, "{}", text);
  return false;
}

}  // namespace

// Gives the refusal text, or nothing when the stripe divides evenly into rows of data blocks. With
// a stripe of 1048576 and blocks of 65536, 4 data blocks make 262144, which fits exactly 4 times;
// 3 data blocks make 196608, which leaves a remainder of 65536 and is refused.
std::optional<std::string> SetEntryWork::EcGeometryRefusal(int64_t stripe_size, uint32_t data, uint32_t block_size) {
  if (static_cast<int64_t>(block_size) >= stripe_size) {
    return fmt::format("Failed to setentry for ec, as ec_blocksize {} must be less than stripe size {}", block_size,
                       stripe_size);
  }
  // Widened to 64 bits before multiplying, since a 32-bit product could wrap and slip under the
  // limit. The test for a zero product must stay ahead of the modulo, which would divide by it.
  const uint64_t product = static_cast<uint64_t>(data) * block_size;
  if (product > kMaxEcDataBytes)
    return fmt::format("Failed to setentry for ec, as ec_blocksize {} is too large", block_size);
  // A group without data blocks has no stripe to divide into.
  if (product == 0 || static_cast<uint64_t>(stripe_size) < product ||
      static_cast<uint64_t>(stripe_size) % product != 0) {
    return std::string(
        "Failed to setentry for ec, Strip size must be a multiple of (EC data blocks * block size) and exceed that "
        "value");
  }
  return std::nullopt;
}

void SetEntryWork::Run() {
  LOG(GENERAL, INFO, "Incoming rpc request set entry path={}", request_.path());
  PaskAgent::ResMes* result = Result();
  // RefreshOsdStates writes its own failure text, so nothing is added here; the two steps after it
  // leave that to Run.
  if (!RefreshOsdStates()) return;
  uint16_t pool_id = 0;
  StripePatternType type = static_cast<StripePatternType>(0);
  if (!CheckSetEntryConfig(pool_id, type)) {
    SetResult(result, LormErr_InternalError, "Failed to check set entry config.");
    return;
  }
  if (!SetPattern(pool_id, type)) {
    SetResult(result, LormErr_InternalError, "Failed to set entry.");
    return;
  }
  SetResult(result, LormErr_OK, fmt::format("SetEntry successfully, path={}", request_.path()));
}

bool SetEntryWork::RefreshOsdStates() {
  NodeRef master = env_.RefMasterMgr();
  if (!master) {
    LOG(GENERAL, WARN, "Failed to reference master mgr");
    SetResult(Result(), LormErr_InternalError, "Failed to reference master mgr");
    return false;
  }
  std::list<uint16_t> groups, masters, slaves, ids;
  std::list<uint8_t> reach, consistency;
  if (!NodesTk::FetchSvrStatesAndGroupInfos(*master, NODETYPE_Storage, &groups, &masters, &slaves, &ids, &reach,
                                            &consistency, false, nullptr)) {
    LOG(GENERAL, WARN,
        "Failed to download oss mirror groups and osd states, please recheck network connectivity to mgr");
    SetResult(Result(), LormErr_InternalError, "Failed to download oss mirror groups and osd stated");
    return false;
  }
  std::vector<uint16_t> switched;
  env_.osd_states->SyncSvrStatesAndGroupInfosByLists(
      *env_.osd_mirror, {ids.begin(), ids.end()}, {reach.begin(), reach.end()},
      {consistency.begin(), consistency.end()}, {groups.begin(), groups.end()}, {masters.begin(), masters.end()},
      {slaves.begin(), slaves.end()}, env_.local_node_id, switched, true, true, {});

  // A storage node is up while at least one of its OSDs is not down; an OSD
  // the state store does not know counts as down.
  std::vector<uint32_t> node_ids;
  for (const NodeRef& node : env_.storage_nodes->RefAllNodes()) node_ids.push_back(node->num_id);
  std::map<uint16_t, uint32_t> mapping;
  env_.osd_mapper->GetMapping(mapping);
  const OsdStateStore& states = *env_.osd_states;
  auto reach_of = [&states](uint16_t id) -> std::optional<OsdReachState> {
    auto info = states.GetStateInfo(id);
    if (!info) return std::nullopt;
    return info->state.reach_state;
  };
  // With a store of another type the cast gives null, the marks are skipped and the refresh still
  // counts as done.
  auto* marks = dynamic_cast<NodeStoreStorageEx*>(env_.storage_nodes);
  for (auto [id, up] : synctk::StorageUpMarks(node_ids, mapping, reach_of)) {
    if (marks) marks->SetNodeIsUp(id, up);
  }
  return true;
}

// Validates the request and fills pool_id, type and the stripe and EC members. It sends nothing to
// the entry's owner, so a refusal here leaves the entry as it was.
bool SetEntryWork::CheckSetEntryConfig(uint16_t& pool_id, StripePatternType& type) {
  const std::string& stripe = request_.stripe_size();
  // The text is validated before the conversion, so a malformed size is refused instead of being
  // turned into some number.
  if (!UnitTools::IsValidHumanStr(stripe)) return Refuse("Failed to check setentry config for invalid stripe size");
  stripe_size_ = UnitTools::HumanStrToInt64(stripe);
  if (stripe_size_ < kMinStripeSize || stripe_size_ > kMaxStripeSize || !IsPowerOfTwo(stripe_size_)) {
    return Refuse("Failed to check setentry config for range is 64k~2G and must be power of 2");
  }

  const std::string& pool_text = request_.pool_id();
  // An empty text leaves pool_id at the 0 that Run passed in, and SetPattern then keeps the pool
  // of the entry's current pattern.
  if (!pool_text.empty()) {
    if (pool_text == "default") {
      pool_id = PoolStore::DEFAULT_POOL_ID;
    } else if (StringTk::IsDigital(pool_text)) {
      pool_id = static_cast<uint16_t>(StringTk::StrToUInt(pool_text));
    } else {
      return Refuse("Failed to check setentry config for invalid pool id");
    }
    std::shared_ptr<Pool> pool = env_.pool_store->GetPool(pool_id);
    if (!pool) return Refuse(fmt::format("Pool doesn't exist id={}", pool_id));
    // force_set lets the pattern name a pool without OSDs; it does not excuse a pool that does not
    // exist.
    if (pool->osds().empty() && !request_.force_set()) {
      return Refuse("Failed to check setentry config for invalid pool id");
    }
  }
  LOG(GENERAL, INFO, "[TEST] pool_id={}", pool_id);

  // EC is the one schema accepted, which is why SetPattern can ignore its type argument.
  if (request_.schema() != PaskAgent::SetEntryRequest::EC) {
    return Refuse("Failed to check setentry config for invalid pattern type");
  }
  type = StripePatternType::EC;

  const auto block_size = static_cast<int32_t>(UnitTools::HumanStrToInt64(request_.ec_blocksize()));
  if (block_size <= 511 || !IsPowerOfTwo(block_size)) {
    return Refuse("Failed to setentry for ec, should be power of 2 and >= 512");
  }
  ec_block_size_ = static_cast<uint32_t>(block_size);

  std::vector<uint16_t> group_ids;
  std::vector<ECGroup> groups;
  env_.ec_mapper->GetMappingAsLists(group_ids, groups);
  // The shorter length bounds the loop, so no index runs past either list.
  const size_t count = std::min(group_ids.size(), groups.size());
  if (count == 0) return Refuse("Failed to setentry for ec when no groups have been defined");
  // The group with the lowest id supplies the data and parity counts, whatever the order of the
  // list: ids 7, 3, 5 pick index 1.
  size_t lowest = 0;
  for (size_t i = 1; i < count; ++i)
    if (group_ids[i] < group_ids[lowest]) lowest = i;
  ec_data_ = groups[lowest].data_count;
  ec_parity_ = groups[lowest].parity_count;

  // Comes last, so for a caller who is not root the log still names a bad parameter first.
  if (env_.identity.real_uid() != 0) return Refuse("Failed to setentry for only root may change the schema type");
  return true;
}

// Reads before it writes, because the current pattern supplies the pool and stripe count that the
// request left out. The SetDirPatternMsg is the one message here that changes anything, so a
// refusal ahead of it leaves the old pattern in place.
bool SetEntryWork::SetPattern(uint16_t& pool_id, StripePatternType& /*type*/) {
  Path path(request_.path());
  EntryInfo entry;
  NodeRef owner;
  if (ManageHelper::GetEntryAndOwnerFromPath(path, request_.use_mounted_path(), false, *env_.meta_nodes,
                                             *env_.meta_mirror, entry, owner, env_.client_mount) != LormErr_OK ||
      !owner) {
    return false;
  }

  GetEntryInfoMsg ask;
  ask.feature_flags = GetEntryInfoMsg::kEntryDisplay;
  ask.entry_info.ref = &entry;
  MsgLib::RpcCtx info = MsgLib::SendReq(*owner, &ask, GetEntryInfoRespMsg::kType, kDefaultRpcTimeout);
  const auto* current = dynamic_cast<const GetEntryInfoRespMsg*>(info.resp_msg);
  if (info.err != LormErr_OK || !current) return Refuse("Failed to communicate with server");
  if (current->result != LormErr_OK) {
    return Refuse(fmt::format("Faield to setentry as server encounter an error={}",
                              LormErrToStr(static_cast<LormErr>(current->result))));
  }
  const StripePattern* old = current->pattern.Get();
  if (!old) return Refuse("Failed to setentry as the server answered no stripe pattern");
  // The stripe size is already known to be a power of two, so with a bucket link 4 MiB is refused
  // and 8 MiB is the smallest that passes.
  if (current->bucket_link_id != 0 && stripe_size_ < UnitTools::HumanStrToInt64(kMinLinkStripe)) {
    return Refuse("Failed to setentry for stripe size of link dir must > 5M");
  }

  // The count falls back in steps: the request's, then the old pattern's, and kDefaultNrOsds below
  // when that is 0 as well.
  unsigned stripe_count = request_.stripe_count() != 0 ? request_.stripe_count() : old->default_nr_osds();
  if (pool_id == 0) pool_id = old->pool_id();
  if (auto refusal = EcGeometryRefusal(stripe_size_, ec_data_, ec_block_size_)) return Refuse(*refusal);

  ECPattern pattern(static_cast<uint32_t>(stripe_size_), pool_id, stripe_count != 0 ? stripe_count : kDefaultNrOsds);
  pattern.ec_data_blocks = ec_data_;
  pattern.ec_parity_blocks = ec_parity_;
  pattern.ec_block_size = ec_block_size_;

  SetDirPatternMsg set;
  set.entry_info.ref = &entry;
  set.pattern.ref = &pattern;
  MsgLib::RpcCtx ctx = MsgLib::SendReq(*owner, &set, SetDirPatternRespMsg::kType, kDefaultRpcTimeout);
  const auto* answer = dynamic_cast<const SetDirPatternRespMsg*>(ctx.resp_msg);
  if (ctx.err != LormErr_OK || !answer) return Refuse("Failed to communicate with server");
  // A server refusal and a transport failure differ in the log alone; Run answers both with the
  // same text.
  if (answer->int_value != LormErr_OK) {
    return Refuse(fmt::format("Node encounter an err={}", LormErrToStr(static_cast<LormErr>(answer->int_value))));
  }
  return true;
}
