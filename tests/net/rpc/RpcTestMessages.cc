/*
 * Creates the message object for a type number: the included test list is consulted first, the
 * general catalogue for what it leaves over.
 */
#include "RpcTestSupport.h"
#include "net/messages/CatalogueCreator.h"
#include "net/msg/MessageCatalogue.h"

namespace rpctest {

std::unique_ptr<NetMessage> CreateRpcTestMessage(MsgTable table, uint16_t type) {
  switch (type) {
#define LORM_MSG(type, cls, name, row) LORM_MSG_CREATE_CASE(type, cls, row)
#include "RpcTestMessages.def"
#undef LORM_MSG
  }
  return CreateCatalogueMessage(table, type);
}

}  // namespace rpctest
