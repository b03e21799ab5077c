// CreateCoreSync: the application's core synchroniser over the stores the
// node-list refresh fills, with its jobs wired to the application's other
// modules: the inode-quota list and the S3 configurations it downloads go to
// the application and its S3 store, the master NIC states are sent through
// the UDP server, the statistics clean-up runs on the client-statistics
// requestors, the configuration cycle, the network check (which stops and
// restarts the API server) and the S3 client jobs run on the application's
// timer queues.
//
// Ownership: `app`, `masters` and what `targets` refers to outlive the
// synchroniser; the modules it reaches through `app` exist once it runs
// (they are built before the modules start) and end after it.
#pragma once

#include <memory>

#include "nodes/sync/CoreSync.h"

class App;
class MasterMgrSource;
struct RefreshTargets;

std::unique_ptr<CoreSync> CreateCoreSync(App& app, MasterMgrSource& masters, RefreshTargets targets);
