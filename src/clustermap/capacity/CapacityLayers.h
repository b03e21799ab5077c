// The capacity layers shared by OsdCapacityPools and NodeCapacityPools: the
// layer index, the limits of a set of layers, the random source of the
// choice, and the choice itself (Normal before Low before Emergency; the
// Abnormal layer is never chosen from).
//
// Threading: the choice functions touch only their arguments; LayerRandom
// may be advanced from several threads at once.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "common/threading/Mutex.h"

enum CapacityPoolType : uint32_t {
  CapacityPoolType_Normal = 0,
  CapacityPoolType_Low = 1,
  CapacityPoolType_Emergency = 2,
  CapacityPoolType_Abnormal = 3,
};

inline constexpr size_t kCapacityLayerCount = 4;

// "Normal", "Low", "Emergency", "Abnormal"; "Unknown/Invalid" above.
const char* LayerTypeToStr(CapacityPoolType type);

struct DynamicPoolLimits {
  int64_t low_limit = 0;
  int64_t emergency_limit = 0;
  int64_t normal_spread_threshold = 0;
  int64_t low_spread_threshold = 0;
  int64_t low_dynamic_limit = 0;
  int64_t emergency_dynamic_limit = 0;
};

using IdSet = std::set<uint16_t>;
using IdLayers = std::vector<IdSet>;

// The rand_r sequence of one set of layers. Seeded from the microseconds of
// the wall clock unless a seed is given; concurrent choices advance it under
// its own small lock, so it is never torn.
class LayerRandom {
 public:
  LayerRandom();
  explicit LayerRandom(unsigned seed) : seed_(seed) {}
  unsigned Next();
  void Reseed(unsigned seed);

 private:
  Mutex mutex_;
  unsigned seed_ GUARDED_BY(mutex_);
};

// Chooses min(wanted, candidates) distinct ids, one from each segment of the
// candidates seen as a ring from a random start; appends them to `out`.
void ChooseOssNodesNoPref(const IdSet& candidates, unsigned wanted, std::vector<uint16_t>& out, LayerRandom& random);
// Takes preferred candidates not chosen yet (cycling from a random start),
// then with `fill_up` any other candidate, until min(wanted, candidates) are
// taken; appends to `out` and records each in `chosen`.
void ChooseOssNodesWithPref(const IdSet& candidates, unsigned wanted, const std::vector<uint16_t>& preferred,
                            bool fill_up, std::vector<uint16_t>& out, IdSet& chosen, LayerRandom& random);
// The choice over four layers; see CapacityPoolType for the order.
void ChooseFromLayers(const IdLayers& layers, unsigned wanted, const std::vector<uint16_t>* preferred,
                      std::vector<uint16_t>& out, unsigned min_count, LayerRandom& random);

// The first layer, in index order, holding the id; -1 when none does.
int FindLayer(const IdLayers& layers, uint16_t id);
// The layer of the id through `layer`, or Emergency and false.
bool LayerAssignment(const IdLayers& layers, uint16_t id, CapacityPoolType* layer);

// The choice steps of one set of layers on its own random sequence, which
// concurrent choices may advance; the layers' owners derive from it.
class CapacityLayerChoice {
 public:
  void ChooseOssNodesNoPref(const IdSet& candidates, unsigned wanted, std::vector<uint16_t>& out) const {
    ::ChooseOssNodesNoPref(candidates, wanted, out, random_);
  }
  void ChooseOssNodesWithPref(const IdSet& candidates, unsigned wanted, const std::vector<uint16_t>& preferred,
                              bool fill_up, std::vector<uint16_t>& out, IdSet& chosen) const {
    ::ChooseOssNodesWithPref(candidates, wanted, preferred, fill_up, out, chosen, random_);
  }
  // Restarts the random sequence, for a reproducible choice.
  void Reseed(unsigned seed) const { random_.Reseed(seed); }

 protected:
  // Thread-safe by itself.
  mutable LayerRandom random_;
};

// The head of a layers' state text: last round-robin id, limits, switch and
// (when on) the dynamic values, then an empty line.
void AppendLimitsText(std::string& text, uint16_t last_round_robin, bool dynamic, const DynamicPoolLimits& space,
                      const DynamicPoolLimits& inodes);

// Four ordered sets from up to four lists (repeated ids count once); a
// missing list gives an empty layer, lists beyond the fourth are ignored.
IdLayers LayersFromLists(const std::vector<std::vector<uint16_t>>& lists);
// The layers as four ascending lists.
std::vector<std::vector<uint16_t>> LayersAsLists(const IdLayers& layers);
