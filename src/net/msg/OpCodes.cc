#include "net/msg/OpCodes.h"

namespace {

// Never called: a number listed twice in the table is a duplicate case label
// and fails to compile.
[[maybe_unused]] constexpr int RejectDuplicateNumbers(int type) {
  switch (type) {
#define LORM_OPCODE(number, name) \
  case number:                    \
    return number;
#include "net/msg/OpCodes.def"
#undef LORM_OPCODE
  }
  return -1;
}

}  // namespace

OpCodes::OpCodes() {
#define LORM_OPCODE(number, name) names_.emplace_hint(names_.end(), number, name);
#include "net/msg/OpCodes.def"
#undef LORM_OPCODE
}

OpCodes::~OpCodes() = default;

const OpCodes& OpCodes::Instance() {
  static const OpCodes instance;
  return instance;
}

std::string OpCodes::ToStr(int type) {
  const auto& names = Instance().names_;
  auto it = names.find(type);
  return it != names.end() ? it->second : std::to_string(type);
}

const std::map<int, std::string>& OpCodes::Table() { return Instance().names_; }
