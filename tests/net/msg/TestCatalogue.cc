/*
 * Turns the entries of TestMessages.def into switch cases keyed by type number; a type without a
 * case yields null.
 */
#include "net/msg/TestCatalogue.h"

#include "net/msg/MessageCatalogue.h"

#define LORM_MSG(type, cls, name, table)
#include "net/msg/TestMessages.def"
#undef LORM_MSG

std::unique_ptr<NetMessage> CreateTestMessage(MsgTable table, uint16_t type) {
  switch (type) {
#define LORM_MSG(type, cls, name, row) LORM_MSG_CREATE_CASE(type, cls, row)
#include "net/msg/TestMessages.def"
#undef LORM_MSG
  }
  return nullptr;
}
