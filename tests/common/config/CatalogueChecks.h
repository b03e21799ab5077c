// Checks shared by the tests of the server catalogues: every row of a
// catalogue's tables against its key map, and DynamicCheck cases.
#pragma once

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/config/AgentConfig.h"
#include "common/config/DynamicConfig.h"
#include "common/config/StaticConfig.h"

enum class ValueType { kUInt32, kInt32, kUInt64, kInt64, kBool, kDouble, kText, kIntSet };
using enum ValueType;

// One row as the catalogue's tables give it. `value` is the default's value
// as plain text (a human-size row gives the number of bytes).
struct CatalogueRow {
  std::string key;
  bool dynamic;
  ValueType type;
  std::string default_str;
  std::string value;
  bool human;
};

inline bool HasValueType(const ConfigItem* item, ValueType type) {
  switch (type) {
    case kUInt32:
      return dynamic_cast<const BaseConfig<unsigned int>*>(item) != nullptr;
    case kInt32:
      return dynamic_cast<const BaseConfig<int>*>(item) != nullptr;
    case kUInt64:
      return dynamic_cast<const BaseConfig<unsigned long>*>(item) != nullptr;
    case kInt64:
      return dynamic_cast<const BaseConfig<long>*>(item) != nullptr;
    case kBool:
      return dynamic_cast<const BaseConfig<bool>*>(item) != nullptr;
    case kDouble:
      return dynamic_cast<const BaseConfig<double>*>(item) != nullptr;
    case kText:
      return dynamic_cast<const BaseConfig<std::string>*>(item) != nullptr;
    case kIntSet:
      return dynamic_cast<const BaseConfig<cfg::IntSet>*>(item) != nullptr;
  }
  return false;
}

// Every row is registered bare with its kind, type, default and value; every
// other key is a common one and holds what the agent's catalogue of
// defaults holds for it.
inline void ExpectCatalogueRows(const AbstractConfig& catalogue, const std::vector<CatalogueRow>& rows) {
  std::set<std::string> own;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.key);
    EXPECT_TRUE(own.insert(row.key).second) << "row given twice";
    auto found = catalogue.GetKeyMap().find(row.key);
    ASSERT_NE(found, catalogue.GetKeyMap().end());
    const ConfigItem* item = found->second;
    EXPECT_EQ(item->Key(), row.key);
    EXPECT_EQ(item->IsDynamic(), row.dynamic);
    EXPECT_TRUE(HasValueType(item, row.type));
    EXPECT_EQ(item->Default(), row.default_str);
    EXPECT_EQ(item->StrVal(), row.human ? UnitTools::Int64ToHumanStr(std::stoll(row.value)) : row.value);
  }
  const AgentConfig common;
  for (const auto& [key, item] : catalogue.GetKeyMap()) {
    if (own.count(key)) continue;
    SCOPED_TRACE(key);
    auto found = common.GetKeyMap().find(key);
    ASSERT_NE(found, common.GetKeyMap().end()) << "neither a row nor a common key";
    EXPECT_EQ(item->Default(), found->second->Default());
    EXPECT_EQ(item->StrVal(), found->second->StrVal());
    EXPECT_EQ(item->IsDynamic(), found->second->IsDynamic());
  }
}

struct DynamicCheckCase {
  std::string key;
  std::string value;
  bool check;
  LormErr code;
};

inline void ExpectDynamicChecks(const AbstractConfig& catalogue, const std::vector<DynamicCheckCase>& cases) {
  for (const auto& c : cases) {
    std::string value = c.value;
    EXPECT_EQ(catalogue.DynamicCheck(c.key, value, c.check), c.code) << c.key << "=" << c.value << " check " << c.check;
  }
}
