// ConfigTk: checks of a configuration key and value meant for the nodes of
// one type, with a reason for every refusal, and the range test they share.
//
// Threading: stateless; any thread, several calls at once. Each call builds
// its own catalogue on the calling thread.
#pragma once

#include <string>
#include <utility>

#include "common/toolkit/LormErr.h"
#include "common/toolkit/NodeType.h"

class ConfigTk {
 public:
  // A code and, when it is not OK, a text for the administrator; the text is
  // empty with OK.
  using CheckResult = std::pair<LormErr, std::string>;

  // Whether `key` may be set to `value` on nodes of `type`. With `check`:
  // at run time, so the key must exist and be dynamic, the value must have
  // the item's form and pass the key's range rule; without: only whether the
  // key exists. Metadata servers, storage servers and the agent are judged
  // against their catalogue built at its defaults, management servers by the
  // range rules alone; clients and unknown types are refused (NotSupported).
  // The catalogue's format check may normalise `value` in place. A refusal
  // is a result; only a failure to build a catalogue throws. The value of a
  // secret key never appears in the text.
  [[nodiscard]] static CheckResult CheckKeyValueValid(NodeType type, const std::string& key, std::string& value,
                                                      bool check);

  // OK when min <= value <= max, leaving `message` alone; otherwise
  // InvalidArgument and `message` becomes "Value must in [min, max], but curr
  // is value". Instantiated for unsigned int.
  template <typename T>
  [[nodiscard]] static LormErr RangeCheck(T value, T min, T max, std::string& message);
};
