// AbstractConfig: the frame of every configuration class. It registers the
// items under their keys (the key map borrows them from the members), reads
// key=value texts from the command line and a key = value file, and applies
// them in one fixed order: defaults, arguments, file, arguments again, late
// registrations, derived values. The most derived constructor calls Init.
//
// Every configuration error leaves as InvalidConfigException. Nothing here
// logs while loading: the configuration exists before the logger does.
//
// Threading: built and loaded on one thread before other threads start. The
// key map is not changed afterwards, so DynamicCheck and PrintConfig may run
// on any thread; DynamicSetConfig runs on one thread at a time.
#pragma once

#include <map>
#include <string>

#include "common/config/ICommonConfig.h"
#include "common/config/Serde.h"
#include "common/toolkit/LormErr.h"
#include "common/toolkit/TempFileTk.h"

class AbstractConfig : public ICommonConfig {
 public:
  using KeyMap = std::map<std::string, ConfigItem*>;

  // Stands in for a secret's value wherever configuration is shown.
  static constexpr const char* kSecretMask = "******";

  // Builds the common part with empty items and maps; reads nothing.
  AbstractConfig(int argc, char** argv);
  ~AbstractConfig() override = default;

  // The whole load. `strict`: unregistered keys, rejected values and a
  // left-over rewrite file are errors. `prefix_mode`: file keys get "--".
  void Init(int argc, char** argv, bool strict, bool prefix_mode);

  // Registers the common items; in prefix mode most under "--" + key.
  virtual void LoadDefaults(bool prefix_mode);
  // Hooks for subclasses: late registrations, derived values, after a
  // dynamic update. Empty here.
  virtual void InitEtcdDefaults() {}
  virtual void InitImplicitValues() {}
  virtual void InitDynamicValues() {}

  // Applies a downloaded set of run-time settings: dynamic items take their
  // values, other keys are refused or ignored with a log line, then every
  // log topic's level becomes log_level.
  void DynamicSetConfig(std::map<std::string, std::string>& settings) { DynamicSetConfig(settings, settings); }
  // As above, where `settings` may hold texts the caller normalised: each
  // "Set config" line shows the key's text in `received`, the set as it
  // arrived, so that the log tells what the management server sent (the
  // applied text where `received` lacks the key).
  virtual void DynamicSetConfig(std::map<std::string, std::string>& settings,
                                const std::map<std::string, std::string>& received);
  // DontExist for an unregistered key; OK without `check_value`; NotSupported
  // for a static item; InvalidArgument when the item's format check refuses
  // `value` (which it may normalise in place).
  [[nodiscard]] virtual LormErr DynamicCheck(const std::string& key, std::string& value, bool check_value) const;
  // Logs the number of keys, then each key with its value (secrets masked).
  void PrintConfig() const;

  // Every argument after the program name, exactly as typed.
  void LoadFromArgs(int argc, char** argv);
  // The entries of a key = value file; a file that cannot be opened adds
  // nothing.
  void LoadFromFile(const char* path, bool prefix_mode);
  // Hands each KV-map entry, in key order, to its item and removes it. An
  // unregistered key throws "The config argument '<key>' is invalid" when
  // `strict`, else stays in the map.
  void ApplyKVMap(bool strict);

  // Stores `value` for `key` in the file that cfg_file names: every line
  // that sets the key gets the value (ReplaceValue), or "key = value" is
  // appended when none does. The new text is written to "<cfg_file>.tmpfile"
  // with the file's mode (and owner, when run as root), synced, renamed over
  // the file, and the directory synced. The values in memory do not change.
  // Throws InvalidConfigException:
  // - the key or value holds a CR or LF: nothing is touched;
  // - "Failed to open map file: <cfg_file>": the file cannot be read or the
  //   temporary file cannot be made; the file is unchanged;
  // - the temporary file cannot be written or synced: it is removed and the
  //   file is unchanged;
  // - the rename fails: the file is unchanged and the temporary file stays,
  //   so the next start refuses until someone looks;
  // - the directory cannot be synced: the file holds the new text, but the
  //   rename may not survive a crash.
  // All rewrites share the temporary name: one at a time per file.
  void SaveChangeToFile(const std::string& key, const std::string& value,
                        const TempFileOps& ops = TempFileOps::System()) const;
  // `line` with its value replaced by `value` when the line sets `key`: it
  // starts with the key, then spaces and "="; the old value runs from the
  // first character after the "=" that is neither space nor "#" up to the
  // next space or "#", and whatever follows it stays. Sets `replaced` when
  // it replaced; never clears it.
  static std::string ReplaceValue(const std::string& line, const std::string& key, const std::string& value,
                                  bool& replaced);

  // Why the file that cfg_file names was not read ("No such file or
  // directory", "Is a directory"); empty when it was read or none is named.
  // Such a file does not stop the load: defaults and arguments apply. The
  // load says so at once in one line on standard error, naming the path,
  // before any later step of the load can fail.
  const std::string& CfgFileUnreadReason() const { return cfg_file_unread_reason_; }
  // The same in one WARN line of the log when the file was not read; else
  // nothing. For the application once its logger exists: the load itself
  // cannot log.
  void LogUnreadCfgFile() const;

  const KeyMap& GetKeyMap() const { return key_map_; }
  const serde::KeyValueMap& GetKVMap() const { return kv_map_; }

  // Whether the item holds a secret whose value is never shown.
  bool IsSecretItem(const ConfigItem* item) const { return item == &etcd_user_password; }
  // `text` with whatever follows a secret key's name replaced by the mask, so
  // that a mistyped entry ("etcd_user_password:xyz") cannot leak the secret
  // through an error text.
  static std::string MaskSecretsInKey(const std::string& text);

  // Derived settings; each throws InvalidConfigException on failure.
  // The channel authentication value of the file at `path` (0 when empty).
  static void InitConnAuthHash(const std::string& path, unsigned long* out);
  // The networks of the network-plane YAML file: one entry per network in
  // `out`, the names in file order appended to `names` joined with ",".
  static void InitCidrInfo(const std::string& path, CidrInfoMap& out, std::string& names);
  // The YAML document at `path`; nothing for an empty path.
  static void InitYamlCfgFile(const std::string& path, YAML::Node& out);
  // Fills an empty `nic_list` from the lines of an existing `nic_file`.
  static void InitNics(const std::string& nic_file, std::string& nic_list);

 protected:
  // Points the key map's entry for `key` at `item`, inserting or replacing.
  void RegisterKey(const std::string& key, ConfigItem* item) { key_map_[key] = item; }

 private:
  serde::KeyValueMap kv_map_;  // read and not yet applied
  KeyMap key_map_;             // borrowed pointers into this object
  std::string cfg_file_unread_reason_;

 public:
  // Path of the key = value file.
  StaticConfig<std::string> cfg_file;
};
