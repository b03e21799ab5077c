/*
 * Returns LORM_VERSION, the version text fixed at build time.
 */
#include "app/Version.h"

const char* AgentVersion() { return LORM_VERSION; }
