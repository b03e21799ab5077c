/*
 * Compares two id lists with the standard set algorithms, after sorting both and removing
 * duplicates and zeros, as those algorithms need sorted input. Held {3,1,0} and downloaded {2,3,3}
 * give added {2}, removed {1} and kept {3}.
 */
#include "nodes/sync/NodeListDiff.h"

#include <algorithm>

namespace synctk {

namespace {
void SortUniqueNonZero(std::vector<uint32_t>& ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  // After the sort and unique a zero can only stand once, at the front.
  if (!ids.empty() && ids.front() == 0) ids.erase(ids.begin());
}
}  // namespace

NodeListDiff DiffNodeIds(std::vector<uint32_t> held, std::vector<uint32_t> downloaded) {
  SortUniqueNonZero(held);
  SortUniqueNonZero(downloaded);
  NodeListDiff diff;
  std::set_difference(downloaded.begin(), downloaded.end(), held.begin(), held.end(), std::back_inserter(diff.added));
  std::set_difference(held.begin(), held.end(), downloaded.begin(), downloaded.end(), std::back_inserter(diff.removed));
  std::set_intersection(held.begin(), held.end(), downloaded.begin(), downloaded.end(), std::back_inserter(diff.kept));
  return diff;
}

}  // namespace synctk
