/*
 * Calls the installed source function afresh on each Get; a null one yields the struct's defaults.
 */
#include "net/rdma/RdmaConfig.h"

#include <atomic>

namespace {
std::atomic<RdmaConfig::SourceFn> source{nullptr};
}  // namespace

void RdmaConfig::SetSource(SourceFn fn) {
  source.store(fn);
}

RdmaConfigValues RdmaConfig::Get() {
  SourceFn fn = source.load();
  return fn ? fn() : RdmaConfigValues{};
}
