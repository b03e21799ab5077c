/*
 * Serves the struct's default member values through one shared, stateless object built on first
 * use.
 */
#include "net/rdma/RdmaSettings.h"

namespace {

class BuiltInRdmaSettings : public RdmaSettings {
 public:
  RdmaConfigValues Values() const override { return {}; }
};

}  // namespace

const RdmaSettings& RdmaSettings::BuiltIn() {
  static const BuiltInRdmaSettings built_in;
  return built_in;
}
