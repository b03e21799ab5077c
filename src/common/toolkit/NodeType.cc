/*
 * Maps a node kind to a short label for printing.
 */
#include "common/toolkit/NodeType.h"

std::string NodeTypeToStr(NodeType type) {
  switch (type) {
    case NODETYPE_Meta:
      return "mds";
    case NODETYPE_Storage:
      return "oss";
    case NODETYPE_Client:
      return "client";
    case NODETYPE_Mgmt:
      return "mgr";
    case NODETYPE_Agent:
      return "agent";
    default:
      // NODETYPE_Invalid lands here too and prints as "0".
      return std::to_string(static_cast<int>(type));
  }
}
