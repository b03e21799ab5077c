// ProjectIdItem: one non-directory entry of a directory listing, as a setter
// thread of the project-id walk takes it: the page it came in and its place
// there.
//
// Threading: a plain value that a setter holds alone; the page it refers to
// is immutable and shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "quota/ProjectIdPage.h"

struct ProjectIdItem {
  // The entry's type as the listing gives it.
  uint8_t type() const { return page->entries->entry_types[index]; }
  // The entry's name in its directory.
  const std::string& name() const { return page->entries->names[index]; }
  const std::string& eid() const { return page->entries->entry_ids[index]; }

  std::shared_ptr<const ProjectIdPage> page;
  size_t index = 0;
};
