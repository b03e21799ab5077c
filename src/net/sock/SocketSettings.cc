/*
 * Supplies the real clock and one shared settings object, built on first use, whose values are the
 * struct's own defaults.
 */
#include "net/sock/SocketSettings.h"

namespace {

class BuiltInSocketSettings : public SocketSettings {
 public:
  SocketConfigValues Values() const override { return {}; }
};

}  // namespace

timespec SocketSettings::Now(clockid_t clock) const {
  timespec now{};
  clock_gettime(clock, &now);
  return now;
}

const SocketSettings& SocketSettings::BuiltIn() {
  static const BuiltInSocketSettings built_in;
  return built_in;
}
