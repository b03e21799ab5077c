// ApplyDynamicSettings: one application of a downloaded set of run-time
// settings to the agent's configuration. Values that a dynamic item's format
// check refuses, and log levels outside 0..5, are refused with a WARN before
// anything is applied; the rest goes through AbstractConfig::DynamicSetConfig
// and Config::DynamicSync.
//
// Threading: one application at a time (the configuration cycle).
#pragma once

#include "app/DynamicConfigSource.h"

class Config;

void ApplyDynamicSettings(Config& config, DynamicConfigSource::Settings settings);
