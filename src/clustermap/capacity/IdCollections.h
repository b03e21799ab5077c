// Coders of the id collections of the pool record: an id collection (u32
// total, u32 count, ascending u16 ids), a collection of id collections, and
// the grouped-layers collection (u32 total, u32 layer count, then per layer a
// u32 entry count and per entry a u32 node id and an id collection).
//
// Readers check every total against the bytes consumed and reserve nothing
// by a count: the counts come from outside.
//
// Threading: no state.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "net/msg/Fields.h"

using GroupedLayer = std::map<uint32_t, std::set<uint16_t>>;

inline void PutIdSets(Encoder& enc, const std::vector<std::set<uint16_t>>& sets) {
  wire::PutCollectionWith<true>(enc, sets.begin(), sets.end(), [&enc](const std::set<uint16_t>& ids) { enc % Coll(ids); });
}

inline void GetIdSets(Decoder& dec, std::vector<std::set<uint16_t>>& sets) {
  wire::GetCollectionWith<true>(
      dec, sets, [](Decoder& in, std::set<uint16_t>& ids) { in % Coll(ids); },
      [](Encoder& enc) {
        const std::set<uint16_t> none;
        enc % Coll(none);
      });
}

inline void PutGroupedLayers(Encoder& enc, const std::vector<GroupedLayer>& layers) {
  wire::PutCollectionWith<true>(enc, layers.begin(), layers.end(), [&enc](const GroupedLayer& layer) {
    wire::PutCollectionWith<false>(enc, layer.begin(), layer.end(),
                                   [&enc](const auto& entry) { enc % entry.first % Coll(entry.second); });
  });
}

inline void GetGroupedLayers(Decoder& dec, std::vector<GroupedLayer>& layers) {
  wire::GetCollectionWith<true>(dec, layers, [](Decoder& in, GroupedLayer& layer) {
    uint32_t count;
    in.Get(count);
    for (uint32_t i = 0; i < count && !in.Failed(); ++i) {
      uint32_t node;
      in.Get(node);
      if (in.Failed()) break;
      in % Coll(layer[node]);
    }
  }, [](Encoder& enc) { enc.Put<uint32_t>(0); });
}
