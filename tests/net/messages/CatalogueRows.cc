#include "net/messages/CatalogueRows.h"

CatalogueRows::Add::Add(std::initializer_list<msgcheck::Row> rows) {
  All().insert(All().end(), rows.begin(), rows.end());
}

std::vector<msgcheck::Row>& CatalogueRows::All() {
  // Built on first use: the domain files' registrations run in any order.
  static std::vector<msgcheck::Row> rows;
  return rows;
}
