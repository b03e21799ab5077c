// The etcd client handle every map holder is built with. The holders keep it
// for their persistence, which this agent never runs: it passes an empty
// handle, and nothing here dereferences it.
//
// Threading: a shared pointer copied at construction, never changed.
#pragma once

#include <memory>

namespace etcd {
class ETCDClient;
}  // namespace etcd

using EtcdHandle = std::shared_ptr<etcd::ETCDClient>;
