// CreateCatalogueMessage: the factory's creator over the whole catalogue
// (Messages.def), to be handed to NetMessageFactory:
//
//   NetMessageFactory factory(&CreateCatalogueMessage);
//
// Threading: no state; callable from any thread.
#pragma once

#include <cstdint>
#include <memory>

#include "net/msg/NetMessageFactory.h"

// A new, empty message of the class listed for `type` in `table`; null when
// the type is not listed or its row belongs to another table.
std::unique_ptr<NetMessage> CreateCatalogueMessage(MsgTable table, uint16_t type);
