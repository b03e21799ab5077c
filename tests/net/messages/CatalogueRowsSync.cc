// The catalogue rows of net/messages/sync/Messages.def.
#include "net/messages/CatalogueRows.h"

// Rows expand to nothing here, so whatever else the list brings in lands outside the initializer
// below.
#define LORM_MSG(type, cls, name, table)
#include "net/messages/sync/Messages.def"
#undef LORM_MSG

namespace {
const CatalogueRows::Add kRows = {
#define LORM_MSG(type, cls, name, table) LORM_MSG_CHECK_ROW(type, cls, name, table)
#include "net/messages/sync/Messages.def"
#undef LORM_MSG
};
}  // namespace
