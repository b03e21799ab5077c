// Answers the agent never asks for but must decode, since the protocol's
// factory creates them for their type numbers: analysis records, the
// progress of deleted-data garbage collection, and the status and
// preparation answers of EC redo. What the fields mean is the servers'
// business; the agent only carries them.
//
// Threading: as NetMessage, one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "net/msg/NetMessageEncDec.h"

struct AnalysisData {
  static constexpr size_t kFreshValues = 12;

  uint32_t word_1 = 0;
  uint32_t word_2 = 0;
  uint32_t word_3 = 0;
  // A fresh record holds twelve zeros; a decoded collection replaces them.
  std::vector<uint64_t> values = std::vector<uint64_t>(kFreshValues, 0);
  std::string text;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->word_1 % obj->word_2 % obj->word_3 % Coll(obj->values) % Pad4(obj->text);
  }
};

class GetAnalysisInfoRespMsg : public NetMessageEncDec<GetAnalysisInfoRespMsg> {
 public:
  static constexpr uint16_t kType = 2136;

  GetAnalysisInfoRespMsg() : NetMessageEncDec(kType) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % Coll(obj->records);
  }

  std::list<AnalysisData> records;
};

class QueryGcDeletedProgressRespMsg : public NetMessageEncDec<QueryGcDeletedProgressRespMsg> {
 public:
  static constexpr uint16_t kType = 9202;

  QueryGcDeletedProgressRespMsg() : NetMessageEncDec(kType) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->first_word % Coll(obj->first_series) % Coll(obj->time_points) % Coll(obj->second_series) %
        Coll(obj->third_series) % obj->last_word % obj->flag;
  }

  int32_t first_word = 0;
  std::vector<uint64_t> first_series;
  // System-clock time points, nanoseconds since the Unix epoch.
  std::vector<int64_t> time_points;
  std::vector<uint64_t> second_series;
  std::vector<uint64_t> third_series;
  uint32_t last_word = 0;
  bool flag = false;
};

// The three figures of one name.
struct ECRedoFigures {
  uint64_t figure_1 = 0;
  uint64_t figure_2 = 0;
  uint64_t figure_3 = 0;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->figure_1 % obj->figure_2 % obj->figure_3;
  }
};

class GetECRedoStatusRespMsg : public NetMessageEncDec<GetECRedoStatusRespMsg> {
 public:
  static constexpr uint16_t kType = 2204;
  // With `present`, the figures follow.
  static constexpr uint16_t kWithFigures = 0x1;

  GetECRedoStatusRespMsg() : NetMessageEncDec(kType) {}

  uint16_t GetFeatureMask() const override { return kWithFigures; }

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->first_word % obj->present;
    if (!(obj->feature_flags & kWithFigures) || !obj->present) return;
    ctx % obj->by_name % obj->words[0] % obj->words[1] % obj->words[2];
    ctx % obj->figures[0] % obj->figures[1] % obj->figures[2] % obj->figures[3];
  }

  int32_t first_word = 0;
  bool present = false;
  std::map<std::string, ECRedoFigures> by_name;
  std::array<uint32_t, 3> words{};
  std::array<uint64_t, 4> figures{};
};

class ECRedoPrepareDataRespMsg : public NetMessageEncDec<ECRedoPrepareDataRespMsg> {
 public:
  static constexpr uint16_t kType = 2206;

  ECRedoPrepareDataRespMsg() : NetMessageEncDec(kType) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->result;
  }

  uint32_t result = 0;
};
