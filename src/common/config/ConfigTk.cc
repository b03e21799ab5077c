#include "common/config/ConfigTk.h"

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <string_view>

#include <fmt/format.h>

#include "common/config/AgentConfig.h"
#include "common/config/MetaConfig.h"
#include "common/config/StorageConfig.h"
#include "common/toolkit/StringTk.h"
#include "common/toolkit/UnitTools.h"

namespace {

using CheckResult = ConfigTk::CheckResult;

// A range rule: OK, or a code with `message` set. Each rule reads the value
// text afresh and never rewrites it.
using RangeRule = std::function<LormErr(const std::string& key, const std::string& value, std::string& message)>;

template <typename T>
std::string RangeMessage(T min, T max, const std::string& value) {
  return fmt::format("Value must in [{}, {}], but curr is {}", min, max, value);
}

std::string InvalidConfigMessage(const std::string& key, const std::string& shown_value, LormErr code) {
  return fmt::format("Invalid config: key={}, value={}, err={}", key, shown_value, LormErrToStr(code));
}

LormErr RefuseAsInvalid(const std::string& key, const std::string& value, std::string& message) {
  message = InvalidConfigMessage(key, value, LormErr_InvalidArgument);
  return LormErr_InvalidArgument;
}

// A signed 32-bit number in decimal, with the optional "+" or "-" that the
// format check of a signed item lets through.
bool IsInt32Text(const std::string& text) {
  if (!text.empty() && text[0] == '+') {
    std::string digits = text.substr(1);
    return StringTk::IsValidUint32(digits) && StringTk::IsValidInt32(digits);
  }
  return StringTk::IsValidInt32(text);
}

// A signed 32-bit number, read as StringTk::StrToInt does. A text without
// digits or beyond 32 bits is refused: its zero or wrapped reading is not
// what was asked for.
RangeRule IntRange(int min, int max) {
  return [=](const std::string& key, const std::string& value, std::string& message) {
    if (!IsInt32Text(value)) return RefuseAsInvalid(key, value, message);
    int number = StringTk::StrToInt(value);
    if (number >= min && number <= max) return LormErr_OK;
    message = RangeMessage(min, max, std::to_string(number));
    return LormErr_InvalidArgument;
  };
}

// An unsigned 32-bit number, read as StringTk::StrToUInt does, so a signed
// 32-bit text counts in two's complement ("-1" is 4294967295). A text
// without digits or beyond 32 bits is refused as IntRange refuses it.
// `zero_too`: 0 is accepted besides min..max.
RangeRule UIntRange(unsigned int min, unsigned int max, bool zero_too = false) {
  return [=](const std::string& key, const std::string& value, std::string& message) {
    if (!StringTk::IsValidUint32(value) && !IsInt32Text(value)) return RefuseAsInvalid(key, value, message);
    unsigned int number = StringTk::StrToUInt(value);
    if (zero_too && number == 0) return LormErr_OK;
    return ConfigTk::RangeCheck(number, min, max, message);
  };
}

// A size with unit letters that must be positive.
RangeRule PositiveSize() {
  return [](const std::string& /*key*/, const std::string& value, std::string& message) {
    int64_t size = UnitTools::HumanStrToInt64(value);
    if (size > 0) return LormErr_OK;
    message = RangeMessage<int64_t>(1, std::numeric_limits<int64_t>::max(), std::to_string(size));
    return LormErr_InvalidArgument;
  };
}

// A fill ratio from 0.001 to 1; NaN is refused.
RangeRule Ratio() {
  return [](const std::string& /*key*/, const std::string& value, std::string& message) {
    double ratio = std::strtod(value.c_str(), nullptr);
    if (ratio >= 0.001 && ratio <= 1) return LormErr_OK;
    message = RangeMessage(cfg::ShortestText(0.001), cfg::ShortestText(1), cfg::ShortestText(ratio));
    return LormErr_InvalidArgument;
  };
}

// The range rules of run-time changes, by key whatever the node type.
const std::map<std::string_view, RangeRule>& RangeRules() {
  static const std::map<std::string_view, RangeRule> rules = {
      {"log_level", IntRange(0, 5)},
      {"resync_qos_iops", UIntRange(1, 4294967295u)},
      {"resync_qos_bw", PositiveSize()},
      {"resync_timeout_sec", UIntRange(120, 2147483)},
      {"inode_full_ratio", Ratio()},
      {"space_full_ratio", Ratio()},
      {"nr_conn_socks_pernode", UIntRange(1, 1024)},
      {"nr_conn_listeners", UIntRange(1, 64)},
      {"nr_workers", UIntRange(0, 512)},
      {"rdma_timeout_ms", UIntRange(100, 5000)},
      {"rdma_conn_timeout_ms", UIntRange(1000, 5000)},
      {"rdma_submit_size_kb", UIntRange(16, 256, true)},
      {"tiering_task_limit", UIntRange(1, 4)},
      {"bucketlink_task_limit", UIntRange(1, 4)},
  };
  return rules;
}

CheckResult CheckRange(const std::string& key, const std::string& value) {
  auto found = RangeRules().find(key);
  if (found == RangeRules().end()) return {LormErr_OK, ""};
  std::string message;
  LormErr code = found->second(key, value, message);
  if (code == LormErr_OK) message.clear();
  return {code, std::move(message)};
}

// Asks a catalogue of `Catalogue`, built at its defaults for this check
// alone, then applies the range rules to a run-time change it accepts.
template <typename Catalogue>
CheckResult CheckOnCatalogue(const std::string& key, std::string& value, bool check) {
  LormErr code = LormErr_OK;
  bool secret = false;
  {
    const Catalogue catalogue;
    code = catalogue.DynamicCheck(key, value, check);
    auto found = catalogue.GetKeyMap().find(key);
    secret = found != catalogue.GetKeyMap().end() && catalogue.IsSecretItem(found->second);
  }
  if (code != LormErr_OK)
    return {code, InvalidConfigMessage(key, secret ? std::string(AbstractConfig::kSecretMask) : value, code)};
  if (!check) return {LormErr_OK, ""};
  return CheckRange(key, value);
}

// The network plane is set on servers through a request of its own.
CheckResult RefuseCidrPriority(NodeType type, const std::string& key, bool check) {
  if (!check) return {LormErr_OK, ""};
  return {LormErr_NotSupported, fmt::format("Unsupport set key={} type={}", key, NodeTypeToStr(type))};
}

}  // namespace

template <typename T>
LormErr ConfigTk::RangeCheck(T value, T min, T max, std::string& message) {
  if (value >= min && value <= max) return LormErr_OK;
  message = fmt::format("Value must in [{}, {}], but curr is {}", min, max, value);
  return LormErr_InvalidArgument;
}

template LormErr ConfigTk::RangeCheck<unsigned int>(unsigned int, unsigned int, unsigned int, std::string&);

ConfigTk::CheckResult ConfigTk::CheckKeyValueValid(NodeType type, const std::string& key, std::string& value,
                                                   bool check) {
  switch (type) {
    case NODETYPE_Meta:
      if (key == "cidr_priority") return RefuseCidrPriority(type, key, check);
      if (key == "resync_oplog_check_interval_nr") {
        if (!check) return {LormErr_OK, ""};
        if (StringTk::StrToInt(value) <= 0)
          return {LormErr_InvalidArgument, fmt::format("set key={} value={} value must greater than 0", key, value)};
        return CheckRange(key, value);
      }
      return CheckOnCatalogue<MetaConfig>(key, value, check);
    case NODETYPE_Storage:
      if (key == "cidr_priority") return RefuseCidrPriority(type, key, check);
      return CheckOnCatalogue<StorageConfig>(key, value, check);
    case NODETYPE_Agent:
      return CheckOnCatalogue<AgentConfig>(key, value, check);
    case NODETYPE_Mgmt:
      if (!check) return {LormErr_OK, ""};
      return CheckRange(key, value);
    default:
      return {LormErr_NotSupported, fmt::format("Unsupport node type. type={}", NodeTypeToStr(type))};
  }
}
