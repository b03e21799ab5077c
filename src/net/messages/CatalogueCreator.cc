/*
 * Expands the message list into one switch over the type number, so creating a message needs no
 * table built at run time.
 */
#include "net/messages/CatalogueCreator.h"

#include "net/msg/MessageCatalogue.h"

#define LORM_MSG(type, cls, name, table)
#include "net/messages/Messages.def"
#undef LORM_MSG

std::unique_ptr<NetMessage> CreateCatalogueMessage(MsgTable table, uint16_t type) {
  switch (type) {
#define LORM_MSG(type, cls, name, row) LORM_MSG_CREATE_CASE(type, cls, row)
#include "net/messages/Messages.def"
#undef LORM_MSG
  }
  return nullptr;
}
