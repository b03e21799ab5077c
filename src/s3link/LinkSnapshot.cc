#include "s3link/LinkSnapshot.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "net/messages/records/BucketLinkState.h"

namespace s3link {

LinkSnapshot::LinkSnapshot(LinkMap links) : links_(std::move(links)) {
  // Built through an ordered map, so that the groups come out sorted and
  // each group's links in the map's (id) order.
  std::map<std::tuple<uint8_t, uint32_t, std::string>, std::vector<const Entry*>> grouped;
  for (const Entry& entry : links_) {
    const BucketLink& link = entry.second;
    if (!TakesEvents(link.state)) {
      not_ready_.push_back(&entry);
      continue;
    }
    grouped[{link.subscribe_cfg.server_type, link.import_cfg.bucket_id, link.subscribe_cfg.prefix}].push_back(&entry);
  }
  groups_.reserve(grouped.size());
  for (auto& [key, members] : grouped) {
    groups_.push_back(Group{std::get<0>(key), std::get<1>(key), std::get<2>(key), std::move(members)});
  }
}

bool LinkSnapshot::TakesEvents(uint8_t state) {
  return state != BucketLinkState::kInvalid && state != BucketLinkState::kDeleting &&
         state != BucketLinkState::kDeleted;
}

std::span<const LinkSnapshot::Group> LinkSnapshot::GroupsOf(uint32_t server_type) const {
  // A server type is a byte in a link's settings: a wider value names no
  // link.
  if (server_type > UINT8_MAX) return {};
  const auto type = static_cast<uint8_t>(server_type);
  const auto first = std::lower_bound(groups_.begin(), groups_.end(), type,
                                      [](const Group& group, uint8_t t) { return group.server_type < t; });
  const auto last = std::upper_bound(first, groups_.end(), type,
                                     [](uint8_t t, const Group& group) { return t < group.server_type; });
  return {first, last};
}

}  // namespace s3link
