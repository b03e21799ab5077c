/*
 * Appends one text line for each channel set-up frame in a batch, while counting all frames per
 * connection. The counters live as long as the object, so indexes run on from one batch to the
 * next.
 */
#include "cluster-sim/SimChannelLog.h"

#include <cstdio>
#include <vector>

#include "cluster-sim/ClusterSim.h"
#include "net/msg/NetMessageHeader.h"

namespace sim {

namespace {

constexpr uint16_t kPeerInfoType = 4011;

bool IsChannelFrame(uint16_t type) {
  for (uint16_t one_way : kSimOneWayTypes)
    if (type == one_way) return true;
  return false;
}

// Reads four bytes, lowest first: 01 02 00 00 gives 513. The caller must make sure that they lie
// within the frame.
uint32_t Le32(const std::vector<char>& frame, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value |= uint32_t{static_cast<unsigned char>(frame[at + i])} << (8 * i);
  return value;
}

}  // namespace

void SimChannelLog::Write(const std::vector<SimRequestPtr>& batch) {
  if (batch.empty()) return;
  FILE* out = std::fopen(path_.c_str(), "a");
  for (const SimRequestPtr& taken : batch) {
    const SimRequest& req = *taken;
    // Counted before the skip below, so unlogged frames, and those met while the file cannot be
    // opened, still move the index on.
    const uint32_t index = per_connection_[req.conn_id]++;
    if (!out || !IsChannelFrame(req.msg_type)) continue;
    std::fprintf(out, "%u %s %llu %u", unsigned{req.msg_type}, SimRoleToStr(req.role),
                 static_cast<unsigned long long>(req.conn_id), index);
    // The agent sends the peer information without the extra word: the
    // type and the id follow the header.
    if (req.msg_type == kPeerInfoType && req.frame.size() >= kNetMessageHeaderSize + 8) {
      std::fprintf(out, " %u %u", Le32(req.frame, kNetMessageHeaderSize), Le32(req.frame, kNetMessageHeaderSize + 4));
    }
    std::fputc('\n', out);
  }
  if (out) std::fclose(out);
}

}  // namespace sim
