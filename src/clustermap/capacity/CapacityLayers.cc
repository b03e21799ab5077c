/*
 * Picks ids from capacity layers, and builds, searches and prints such layers. ChooseFromLayers is
 * the entry to the choice: with preferences it goes through ChooseWithPreferences, without them
 * straight to the segment-wise choice. Either way ids are appended to one `out` vector whose size
 * tells how many are still missing, so `out` should be empty at the start. The layer functions
 * take no lock, so the owner must keep the layers unchanged during a call; only LayerRandom locks,
 * once for each number drawn.
 */
#include "clustermap/capacity/CapacityLayers.h"

#include <fmt/format.h>
#include <sys/time.h>

#include <algorithm>
#include <cstdlib>

const char* LayerTypeToStr(CapacityPoolType type) {
  switch (type) {
    case CapacityPoolType_Normal:
      return "Normal";
    case CapacityPoolType_Low:
      return "Low";
    case CapacityPoolType_Emergency:
      return "Emergency";
    case CapacityPoolType_Abnormal:
      return "Abnormal";
  }
  // Reached by a value without an enumerator, such as a layer index of 4 cast to the type.
  return "Unknown/Invalid";
}

LayerRandom::LayerRandom() {
  timeval now{};
  gettimeofday(&now, nullptr);
  seed_ = static_cast<unsigned>(now.tv_usec);
}

// rand_r writes its next state back into seed_, so even drawing a number is a change and needs the
// exclusive lock.
unsigned LayerRandom::Next() {
  ScopedLock lock(mutex_);
  return static_cast<unsigned>(rand_r(&seed_));
}

void LayerRandom::Reseed(unsigned seed) {
  ScopedLock lock(mutex_);
  seed_ = seed;
}

void ChooseOssNodesNoPref(const IdSet& candidates, unsigned wanted, std::vector<uint16_t>& out, LayerRandom& random) {
  size_t n = candidates.size();
  // Also keeps count above 0, by which the step is divided below.
  if (n == 0 || wanted == 0) return;
  std::vector<uint16_t> ring(candidates.begin(), candidates.end());
  size_t count = std::min<size_t>(wanted, n);
  // With 10 candidates and 3 wanted, step is 3 and the segments are 0-2, 3-5 and 6-9, the last one
  // taking the remainder. With start 7, position 4 gives ring index (7 + 4) % 10 = 1. Segments do
  // not overlap and the rotation gives each position its own index, so no id is picked twice.
  size_t step = n / count;
  size_t start = n > 1 ? random.Next() % n : 0;
  out.reserve(out.size() + count);
  for (size_t k = 0; k < count; ++k) {
    size_t first = k * step;
    size_t length = k + 1 == count ? n - first : step;
    size_t position = first + random.Next() % length;
    out.push_back(ring[(start + position) % n]);
  }
}

void ChooseOssNodesWithPref(const IdSet& candidates, unsigned wanted, const std::vector<uint16_t>& preferred,
                            bool fill_up, std::vector<uint16_t>& out, IdSet& chosen, LayerRandom& random) {
  size_t n = candidates.size();
  if (n == 0) return;
  // Limits what this call adds; ids already in `out` do not lower it, so a caller going from layer
  // to layer passes the number still missing.
  size_t remaining = std::min<size_t>(wanted, n);
  size_t start = preferred.size() > 1 ? random.Next() % preferred.size() : 0;
  out.reserve(out.size() + remaining);
  for (size_t i = 0; i < preferred.size() && remaining > 0; ++i) {
    uint16_t id = preferred[(start + i) % preferred.size()];
    // The insert fails for an id taken by an earlier call or listed twice among the preferences,
    // so neither uses up a place.
    if (candidates.count(id) != 0 && chosen.insert(id).second) {
      out.push_back(id);
      --remaining;
    }
  }
  if (remaining == 0 || !fill_up) return;
  std::vector<uint16_t> ring(candidates.begin(), candidates.end());
  size_t ring_start = n > 1 ? random.Next() % n : 0;
  for (size_t i = 0; i < n && remaining > 0; ++i) {
    uint16_t id = ring[(ring_start + i) % n];
    if (chosen.insert(id).second) {
      out.push_back(id);
      --remaining;
    }
  }
}

namespace {

// Clamped at 0 because the subtraction is unsigned: 2 wanted with 3 in `out` would wrap to a huge
// number.
unsigned Missing(unsigned wanted, const std::vector<uint16_t>& out) {
  return out.size() >= wanted ? 0 : wanted - static_cast<unsigned>(out.size());
}

// The first pass takes only preferred ids from the three layers, the second also others. The
// second runs only when the first found nothing, so `chosen` is still empty then. With 4 wanted
// and a single preferred id among the candidates, the result is that one id.
void ChooseWithPreferences(const IdLayers& layers, unsigned wanted, const std::vector<uint16_t>& preferred,
                           std::vector<uint16_t>& out, LayerRandom& random) {
  IdSet chosen;
  for (bool fill_up : {false, true}) {
    ChooseOssNodesWithPref(layers[CapacityPoolType_Normal], wanted, preferred, fill_up, out, chosen, random);
    for (CapacityPoolType layer : {CapacityPoolType_Low, CapacityPoolType_Emergency}) {
      if (Missing(wanted, out) == 0) break;
      ChooseOssNodesWithPref(layers[layer], Missing(wanted, out), preferred, fill_up, out, chosen, random);
    }
    // Preferences that name no candidate at all fall back to any candidate.
    if (!out.empty()) return;
  }
}

}  // namespace

// A null and an empty preference list mean the same. The result may be shorter than `wanted`, so
// the caller checks its size.
void ChooseFromLayers(const IdLayers& layers, unsigned wanted, const std::vector<uint16_t>* preferred,
                      std::vector<uint16_t>& out, unsigned min_count, LayerRandom& random) {
  if (preferred && !preferred->empty()) {
    ChooseWithPreferences(layers, wanted, *preferred, out, random);
    return;
  }
  const IdSet& normal = layers[CapacityPoolType_Normal];
  const IdSet& low = layers[CapacityPoolType_Low];
  if (!normal.empty()) {
    ChooseOssNodesNoPref(normal, wanted, out, random);
    if (Missing(wanted, out) > 0 && !low.empty()) ChooseOssNodesNoPref(low, Missing(wanted, out), out, random);
    return;
  }
  if (!low.empty()) ChooseOssNodesNoPref(low, wanted, out, random);
  // Reached only without Normal candidates. With 4 wanted and min_count 2, three ids from Low are
  // enough and Emergency stays untouched; a single id from Low is below the minimum, and then all
  // 3 missing ids are asked from Emergency, not just the one up to the minimum.
  if (Missing(wanted, out) > 0 && out.size() < min_count) {
    ChooseOssNodesNoPref(layers[CapacityPoolType_Emergency], Missing(wanted, out), out, random);
  }
}

void AppendLimitsText(std::string& text, uint16_t last_round_robin, bool dynamic, const DynamicPoolLimits& space,
                      const DynamicPoolLimits& inodes) {
  text += fmt::format(" lastRoundRobinOsd: {}\n", last_round_robin);
  text += fmt::format(" lowSpace: {}\n", space.low_limit);
  text += fmt::format(" emergencySpace: {}\n", space.emergency_limit);
  text += fmt::format(" lowInodes: {}\n", inodes.low_limit);
  text += fmt::format(" emergencyInodes: {}\n", inodes.emergency_limit);
  text += fmt::format(" dynamicLimits: {}\n", dynamic ? "on" : "off");
  if (dynamic) {
    text += fmt::format("  normalSpaceSpreadThreshold: {}\n", space.normal_spread_threshold);
    text += fmt::format("  lowSpaceSpreadThreshold: {}\n", space.low_spread_threshold);
    text += fmt::format("  lowSpaceDynamicLimit: {}\n", space.low_dynamic_limit);
    text += fmt::format("  emergencySpaceDynamicLimit: {}\n", space.emergency_dynamic_limit);
    text += fmt::format("  normalInodesSpreadThreshold: {}\n", inodes.normal_spread_threshold);
    text += fmt::format("  lowInodesSpreadThreshold: {}\n", inodes.low_spread_threshold);
    text += fmt::format("  lowInodesDynamicLimit: {}\n", inodes.low_dynamic_limit);
    text += fmt::format("  emergencyInodesDynamicLimit: {}\n", inodes.emergency_dynamic_limit);
  }
  text += "\n";
}

// Sized before filling, so indexing by CapacityPoolType holds for short input: two lists fill
// Normal and Low and leave the others empty. An id repeated in different lists lands in each of
// those layers.
IdLayers LayersFromLists(const std::vector<std::vector<uint16_t>>& lists) {
  IdLayers layers(kCapacityLayerCount);
  for (size_t i = 0; i < kCapacityLayerCount && i < lists.size(); ++i) {
    layers[i].insert(lists[i].begin(), lists[i].end());
  }
  return layers;
}

// Gives one list per layer present, ascending because the sets are ordered.
std::vector<std::vector<uint16_t>> LayersAsLists(const IdLayers& layers) {
  std::vector<std::vector<uint16_t>> lists;
  lists.reserve(layers.size());
  for (const IdSet& layer : layers) lists.emplace_back(layer.begin(), layer.end());
  return lists;
}

// An id held by both Low and Emergency is reported as Low, index 1.
int FindLayer(const IdLayers& layers, uint16_t id) {
  for (size_t i = 0; i < layers.size(); ++i) {
    if (layers[i].count(id) != 0) return static_cast<int>(i);
  }
  return -1;
}

// `layer` is written in both cases and must not be null.
bool LayerAssignment(const IdLayers& layers, uint16_t id, CapacityPoolType* layer) {
  int found = FindLayer(layers, id);
  *layer = found >= 0 ? static_cast<CapacityPoolType>(found) : CapacityPoolType_Emergency;
  return found >= 0;
}
