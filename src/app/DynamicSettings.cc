#include "app/DynamicSettings.h"

#include "common/config/Config.h"
#include "common/toolkit/Log.h"
#include "common/toolkit/LormErr.h"
#include "common/toolkit/StringTk.h"

namespace {

constexpr int kMaxLogLevel = 5;

// Whether the management server's value for `key` may be applied; refusals
// are logged. `value` may be normalised by the item's check.
bool AcceptSetting(const Config& config, const std::string& key, std::string& value) {
  const auto& keys = config.GetKeyMap();
  auto found = keys.find(key);
  if (found == keys.end() || !found->second || !found->second->IsDynamic()) return true;
  bool ok = found->second->FormatCheck(value);
  if (ok && key == "log_level") {
    // A level outside the logger's range would silence or flood every topic.
    size_t digits = value.find_first_not_of('0');
    std::string level = digits == std::string::npos ? "0" : value.substr(digits);
    ok = !value.empty() && StringTk::IsDigital(value) && level.size() == 1 && level[0] - '0' <= kMaxLogLevel;
  }
  if (!ok) {
    std::string shown = config.IsSecretItem(found->second) ? std::string(AbstractConfig::kSecretMask) : value;
    LOG(GENERAL, WARN, "Refused config key={} value={} err={}", key, shown, LormErrToStr(LormErr_InvalidArgument));
  }
  return ok;
}

}  // namespace

void ApplyDynamicSettings(Config& config, DynamicConfigSource::Settings settings) {
  // The log shows each value as it arrived; the checks normalise the copy
  // that is applied.
  const DynamicConfigSource::Settings received = settings;
  for (auto it = settings.begin(); it != settings.end();) {
    if (AcceptSetting(config, it->first, it->second)) {
      ++it;
    } else {
      it = settings.erase(it);
    }
  }
  config.DynamicSetConfig(settings, received);
  config.DynamicSync();
}
