// The catalogue's rows for the generic message checks, gathered from one file
// per domain list (CatalogueRows<Domain>.cc): the checks of each class are
// instantiated in its domain's file, so no single file compiles them all.
//
// A domain file registers its rows at start-up:
//
//   const CatalogueRows::Add kRows = {
//   #define LORM_MSG(type, cls, name, table) LORM_MSG_CHECK_ROW(type, cls, name, table)
//   #include "net/messages/osd/Messages.def"
//   #undef LORM_MSG
//   };
//
// CatalogueTest checks that the gathered rows are exactly the top-level list.
// Threading: filled during static initialisation, read-only afterwards.
#pragma once

#include <initializer_list>
#include <vector>

#include "support/MessageChecks.h"

class CatalogueRows {
 public:
  // Appends `rows` to All().
  struct Add {
    Add(std::initializer_list<msgcheck::Row> rows);
  };

  // Every row any domain file registered, in registration order.
  static std::vector<msgcheck::Row>& All();
};
