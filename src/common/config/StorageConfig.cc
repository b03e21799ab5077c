/*
 * Builds the catalogue by walking the same two row lists twice, once per registration step; the
 * first column of a row names the step it belongs to.
 */
#include "common/config/StorageConfig.h"

StorageConfig::StorageConfig() : AbstractConfig(0, nullptr) {
  LoadDefaults(false);
  InitEtcdDefaults();
}

void StorageConfig::LoadDefaults(bool /*prefix_mode*/) {
  AbstractConfig::LoadDefaults(false);
  RegisterRows(RegisteredBy::LoadDefaults);
}

void StorageConfig::InitEtcdDefaults() { RegisterRows(RegisteredBy::InitEtcdDefaults); }

void StorageConfig::RegisterRows(RegisteredBy step) {
  LORM_STORAGE_CONFIG_KEYS(LORM_REGISTER_CATALOGUE_ROW)
  LORM_STORAGE_COMMON_KEYS(LORM_REGISTER_CATALOGUE_ROW)
}
