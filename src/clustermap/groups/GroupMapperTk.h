// GroupMapperTk: group schemas -- their texts, whether a schema fits the
// cluster's choice between mirror and standby groups -- and the request that
// has the master management server snapshot the groups of one schema.
//
// Threading: no state; any number of threads. CreateGroupsSnapshot blocks
// its caller for one exchange, at most the default receive time-out.
#pragma once

#include <string>

#include "clustermap/SchemaType.h"
#include "common/toolkit/LormErr.h"

class GroupConsole;
class MasterMgrSource;

class GroupMapperTk {
 public:
  // "" gives the default schema; "mirror", "standby" and "ec" (exactly, case
  // included) their schema; anything else SchemaType_Invalid.
  static SchemaType StrToSchemaType(const std::string& text);
  // "default", "mirror", "standby", "ec"; "<invalid>" for any other value.
  static std::string SchemaTypeToStr(SchemaType schema);
  // As above, but the default schema is named after the cluster's kind of
  // group: "standby" with `standby` set, else "mirror".
  static std::string SchemaTypeToStr(SchemaType schema, bool standby);
  // Mirror only without standby groups, standby only with them, invalid
  // never, every other value always.
  static bool CheckConfig(SchemaType schema, bool standby);

  // Asks the master that `masters` names for a snapshot of the storage
  // servers' groups of `schema`. OK when taken; InternalError when no master
  // is known (nothing sent); RpcSendFailed when the exchange failed; else
  // the server's own code, also reported on `console` (null: standard
  // error).
  [[nodiscard]] static LormErr CreateGroupsSnapshot(MasterMgrSource* masters, SchemaType schema, std::string text,
                                                    GroupConsole* console = nullptr);
};
