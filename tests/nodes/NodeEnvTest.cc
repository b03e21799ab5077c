// What the node layer builds takes its node environment at construction:
// a store, a node with pools, a pool, a detector or a socket that is handed
// none does not compile, so a forgotten environment cannot fall back on
// built-in values at run time. Each refusal stands beside the construction
// that works, which shows the refusal is about the environment alone.
#include "nodes/NodeEnv.h"

#include <string>
#include <type_traits>

#include "net/rdma/RDMASocket.h"
#include "net/rdma/RdmaSettings.h"
#include "net/sock/SocketSettings.h"
#include "net/sock/StandardSocket.h"
#include "nodes/LocalNodeConnPool.h"
#include "nodes/NicDetectorV2.h"
#include "nodes/Node.h"
#include "nodes/NodeConnPool.h"
#include "nodes/NodeStoreMgmtEx.h"
#include "nodes/NodeStoreStatsEx.h"
#include "nodes/SocketConnDetector.h"

namespace node_env_test {
namespace {

static_assert(std::is_constructible_v<NodeStoreMgmtEx, NodeEnv&>);
static_assert(!std::is_default_constructible_v<NodeStoreMgmtEx>);
static_assert(std::is_constructible_v<NodeStoreMetaEx, NodeEnv&>);
static_assert(!std::is_default_constructible_v<NodeStoreMetaEx>);
static_assert(std::is_constructible_v<NodeStoreStorageEx, NodeEnv&>);
static_assert(!std::is_default_constructible_v<NodeStoreStorageEx>);

static_assert(std::is_constructible_v<Node, NodeEnv&, std::string, uint32_t, uint16_t, uint16_t, const NicAddressList&,
                                      const NicAddressList*>);
static_assert(!std::is_constructible_v<Node, std::string, uint32_t, uint16_t, uint16_t, const NicAddressList&,
                                       const NicAddressList*>);
// A node without pools is the agent's own alone, whose in-process pools
// its creator installs.
static_assert(!std::is_constructible_v<Node, std::string, uint32_t, uint16_t>);
static_assert(std::is_constructible_v<LocalNode, std::string, uint32_t, uint16_t>);

static_assert(std::is_constructible_v<NodeConnPool, Node&, NodeEnv&, uint16_t, const NicAddressList&,
                                      NicAddressListPtr>);
static_assert(!std::is_constructible_v<NodeConnPool, Node&, uint16_t, const NicAddressList&, NicAddressListPtr>);
static_assert(std::is_constructible_v<LocalNodeConnPool, Node&, NodeEnv&, const NicAddressList&, LocalRequestHandler&>);
static_assert(!std::is_constructible_v<LocalNodeConnPool, Node&, const NicAddressList&, LocalRequestHandler&>);

static_assert(std::is_constructible_v<NicDetectorV2, NodeEnv&, unsigned>);
static_assert(!std::is_constructible_v<NicDetectorV2, unsigned>);
static_assert(std::is_constructible_v<SocketConnDetector, NodeEnv&, SocketConnDetector::StoreOf>);
static_assert(!std::is_constructible_v<SocketConnDetector, SocketConnDetector::StoreOf>);

static_assert(std::is_constructible_v<StandardSocket, const SocketSettings&, int, int, int, const NicAddressList&>);
static_assert(!std::is_constructible_v<StandardSocket, int, int, int, const NicAddressList&>);
static_assert(std::is_constructible_v<RDMASocketImpl, const RdmaSettings&, const NicAddressList&>);
static_assert(!std::is_constructible_v<RDMASocketImpl, const NicAddressList&>);

}  // namespace
}  // namespace node_env_test
