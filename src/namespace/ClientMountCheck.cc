/*
 * Answers through a temporary IoctlTk; the fetched entry information is discarded.
 */
#include "namespace/ClientMountCheck.h"

#include "namespace/IoctlTk.h"

bool IsOnClientMount(const std::string& path, const ClientMountEnv& env) {
  IoctlTk handle(path, env);
  EntryInfo info;
  return handle.GetEntryInfo(info);
}
