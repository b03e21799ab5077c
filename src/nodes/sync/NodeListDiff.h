// The difference between the nodes a store holds and a freshly downloaded
// complete list: which ids are new, which are gone, which stay. The list comes
// from another process, so it is not trusted to be sorted or free of
// duplicates, and id 0 (no id yet) is never taken as a node.
//
// Threading: a plain function.
#pragma once

#include <cstdint>
#include <vector>

namespace synctk {

struct NodeListDiff {
  std::vector<uint32_t> added;    // ascending
  std::vector<uint32_t> removed;  // ascending
  std::vector<uint32_t> kept;     // ascending
};

NodeListDiff DiffNodeIds(std::vector<uint32_t> held, std::vector<uint32_t> downloaded);

}  // namespace synctk
