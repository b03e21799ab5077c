// ProjectIdItem: one non-directory entry of a directory listing, handed by
// the project-id walk to its setter threads.
//
// Threading: a plain value; it lives in the walk's item list under the
// list's mutex until a setter takes a copy.
#pragma once

#include <cstdint>
#include <string>

#include "net/messages/records/EntryInfo.h"
#include "nodes/AbstractNodeMap.h"

struct ProjectIdItem {
  // The entry's type as the listing gives it.
  uint8_t type = 0;
  // The entry's name in its directory.
  std::string name;
  std::string eid;
  // The directory that holds the entry, as the walker listed it.
  EntryInfo parent;
  // The owner metadata node of that directory.
  NodeRef owner;
};
