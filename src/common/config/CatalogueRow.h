// CatalogueRow: what the server catalogues (MetaConfig, StorageConfig) share
// to turn their key lists into registrations. Each catalogue declares its
// rows once, as an X-macro list of
//   X(registered by, kind, value type, key, default text, input kind, converter)
// and expands LORM_REGISTER_CATALOGUE_ROW over that list inside a member
// function holding a `RegisteredBy step`: only the rows of that step are
// built and registered under their bare key.
//
// Threading: used while a catalogue is built, on its one thread.
#pragma once

// The load step that registers a row: the defaults, or the late
// registrations that follow the arguments and the file.
enum class RegisteredBy { LoadDefaults, InitEtcdDefaults };

// Builds the row's item, assigns it to the member of the same name and
// points the key map's entry at that member.
#define LORM_REGISTER_CATALOGUE_ROW(when, kind, type, key, def, in, conv) \
  if (step == RegisteredBy::when) {                                       \
    key = kind##Config<type>(#key, def, in, conv);                        \
    RegisterKey(#key, &key);                                              \
  }
