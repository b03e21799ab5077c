// The creator generated from TestMessages.def, as the catalogue generates
// its own from its list.
#pragma once

#include <cstdint>
#include <memory>

#include "net/msg/NetMessageFactory.h"

std::unique_ptr<NetMessage> CreateTestMessage(MsgTable table, uint16_t type);
