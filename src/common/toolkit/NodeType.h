// NodeType: the kinds of cluster nodes. The numbers travel on the wire.
#pragma once

#include <cstdint>
#include <string>

enum NodeType : int32_t {
  NODETYPE_Invalid = 0,
  NODETYPE_Meta = 1,     // "mds"
  NODETYPE_Storage = 2,  // "oss"
  NODETYPE_Client = 3,   // "client"
  NODETYPE_Mgmt = 4,     // "mgr"
  NODETYPE_Agent = 5,    // "agent"
};

// The kind's short name; any other value prints as its signed decimal number.
std::string NodeTypeToStr(NodeType type);
