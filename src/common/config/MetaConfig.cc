/*
 * Registers the metadata items in two steps, each passing its own RegisteredBy value to
 * RegisterRows, which runs both row lists through the same macro.
 */
#include "common/config/MetaConfig.h"

MetaConfig::MetaConfig() : AbstractConfig(0, nullptr) {
  LoadDefaults(false);
  InitEtcdDefaults();
}

void MetaConfig::LoadDefaults(bool /*prefix_mode*/) {
  AbstractConfig::LoadDefaults(false);
  RegisterRows(RegisteredBy::LoadDefaults);
}

void MetaConfig::InitEtcdDefaults() { RegisterRows(RegisteredBy::InitEtcdDefaults); }

void MetaConfig::RegisterRows(RegisteredBy step) {
  LORM_META_CONFIG_KEYS(LORM_REGISTER_CATALOGUE_ROW)
  LORM_META_COMMON_KEYS(LORM_REGISTER_CATALOGUE_ROW)
}
