#include "common/config/AbstractConfig.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <list>

#include "common/config/ConnAuthHash.h"
#include "common/toolkit/Log.h"
#include "common/toolkit/NamedException.h"

namespace {

// Keys whose values are secrets, bare.
constexpr std::array<const char*, 1> kSecretKeys = {"etcd_user_password"};

std::string RegistrationKey(const char* key, bool prefixed, bool prefix_mode) {
  return prefixed && prefix_mode ? std::string("--") + key : std::string(key);
}

// Text of a YAML scalar the lenient way of the library: a null reads "null".
std::string YamlText(const YAML::Node& node) { return node.as<std::string>(); }

// An IPv6 CIDR that is null or absent is empty: networks may have none.
std::string YamlOptionalText(const YAML::Node& node) {
  if (!node.IsDefined() || node.IsNull()) return "";
  return node.as<std::string>();
}

// The whole file; false when it cannot be opened or read (a directory opens
// but fails on reading, and the YAML reader would not survive that).
bool ReadFileText(const std::string& path, std::string& text) {
  if (path.empty()) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return false;
  char buffer[4096];
  while (in.read(buffer, sizeof(buffer)) || in.gcount() > 0) text.append(buffer, static_cast<size_t>(in.gcount()));
  return !in.bad();
}

// Why the key = value file at `path` cannot be read, or "" when it can. The
// file reader adds nothing from such a file without a word, and a folder
// even opens as a stream that reads nothing.
std::string UnreadableReason(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return std::strerror(errno);
  if (S_ISDIR(info.st_mode)) return std::strerror(EISDIR);
  if (access(path.c_str(), R_OK) != 0) return std::strerror(errno);
  return "";
}

}  // namespace

AbstractConfig::AbstractConfig(int /*argc*/, char** /*argv*/) {}

void AbstractConfig::Init(int argc, char** argv, bool strict, bool prefix_mode) {
  LoadDefaults(prefix_mode);
  LoadFromArgs(argc, argv);
  ApplyKVMap(strict);

  std::string path = cfg_file.Val();
  if (!path.empty()) {
    // The file rewriter writes under this name and renames; a file left over
    // means a rewrite was interrupted and the configuration may be torn.
    std::string tmp_path = path + ".tmpfile";
    if (strict && access(tmp_path.c_str(), F_OK) == 0)
      throw InvalidConfigException("Temp config file '" + tmp_path + "' exists!");
    kv_map_.clear();
    cfg_file_unread_reason_ = UnreadableReason(path);
    // Said now, before anything later in the load can fail: an error such
    // as a missing network-plane file often follows from the file that was
    // not read, and would otherwise be all the operator sees.
    if (!cfg_file_unread_reason_.empty()) {
      std::fprintf(stderr, "WARN: Config file not read, defaults and arguments apply. cfg_file=%s reason=%s\n",
                   path.c_str(), cfg_file_unread_reason_.c_str());
      std::fflush(stderr);
    }
    LoadFromFile(path.c_str(), prefix_mode);
    LoadFromArgs(argc, argv);
    ApplyKVMap(strict);
  }

  InitEtcdDefaults();
  InitImplicitValues();
}

void AbstractConfig::LoadDefaults(bool prefix_mode) {
  cfg_file = StaticConfig<std::string>("cfg_file", "");
  RegisterKey(RegistrationKey("cfg_file", true, prefix_mode), &cfg_file);
#define LORM_REGISTER_COMMON_ITEM(kind, type, key, def, in, conv, prefixed) \
  key = kind##Config<type>(#key, def, in, conv);                            \
  RegisterKey(RegistrationKey(#key, prefixed, prefix_mode), &key);
  LORM_COMMON_CONFIG_KEYS(LORM_REGISTER_COMMON_ITEM)
#undef LORM_REGISTER_COMMON_ITEM
  // Registered a second time so that prefix-mode programs accept it both
  // bare and with "--".
  s3_aws_client_request_timeout_ms = StaticConfig<unsigned int>("s3_aws_client_request_timeout_ms", "300000");
  RegisterKey(RegistrationKey("s3_aws_client_request_timeout_ms", true, prefix_mode),
              &s3_aws_client_request_timeout_ms);
}

void AbstractConfig::LoadFromArgs(int argc, char** argv) {
  for (int i = 1; i < argc; i++) serde::FromStr(argv[i], kv_map_, true);
}

void AbstractConfig::LoadFromFile(const char* path, bool prefix_mode) {
  if (!prefix_mode) {
    serde::FromFile(path, kv_map_);
    return;
  }
  serde::KeyValueMap file_map;
  serde::FromFile(path, file_map);
  for (auto& [key, value] : file_map) kv_map_.insert_or_assign("--" + key, value);
}

void AbstractConfig::ApplyKVMap(bool strict) {
  for (auto it = kv_map_.begin(); it != kv_map_.end();) {
    auto found = key_map_.find(it->first);
    if (found == key_map_.end()) {
      if (strict) throw InvalidConfigException("The config argument '" + MaskSecretsInKey(it->first) + "' is invalid");
      ++it;
      continue;
    }
    (void)found->second->InitStr(it->second, strict, nullptr);
    it = kv_map_.erase(it);
  }
}

void AbstractConfig::LogUnreadCfgFile() const {
  if (cfg_file_unread_reason_.empty()) return;
  const std::string path = cfg_file.Val();
  LOG(GENERAL, WARN, "Config file not read, defaults and arguments apply. cfg_file={} reason={}", path,
      cfg_file_unread_reason_);
}

std::string AbstractConfig::MaskSecretsInKey(const std::string& text) {
  for (const char* secret : kSecretKeys) {
    size_t at = text.find(secret);
    if (at == std::string::npos) continue;
    size_t end = at + std::char_traits<char>::length(secret);
    if (end < text.size()) return text.substr(0, end) + kSecretMask;
  }
  return text;
}

void AbstractConfig::DynamicSetConfig(std::map<std::string, std::string>& settings,
                                      const std::map<std::string, std::string>& received) {
  for (const auto& [key, value] : settings) {
    auto found = key_map_.find(key);
    if (found == key_map_.end()) {
      // Kept by the management server in the same set for requests of their own.
      if (key == "log_audit" || key == "cidr_priority") continue;
      LOG(GENERAL, WARN, "No such config key={}", key);
      continue;
    }
    bool changed = false;
    LormErr err = found->second->SetStr(value, &changed);
    if (err != LormErr_OK || changed) {
      auto as_received = received.find(key);
      const std::string& sent = as_received == received.end() ? value : as_received->second;
      std::string shown = IsSecretItem(found->second) ? std::string(kSecretMask) : sent;
      LOG(GENERAL, INFO, "Set config key={} value={} err={}", key, shown, LormErrToStr(err));
    } else {
      LOG(GENERAL, CTX, "Config not changed key={}", key);
    }
  }
  InitDynamicValues();
  if (Logger::logger_) Logger::logger_->SetAllLogLevels(log_level.Val());
}

LormErr AbstractConfig::DynamicCheck(const std::string& key, std::string& value, bool check_value) const {
  auto found = key_map_.find(key);
  if (found == key_map_.end()) return LormErr_DontExist;
  if (!check_value) return LormErr_OK;
  if (!found->second->IsDynamic()) return LormErr_NotSupported;
  if (!found->second->FormatCheck(value)) return LormErr_InvalidArgument;
  return LormErr_OK;
}

void AbstractConfig::PrintConfig() const {
  LOG(GENERAL, INFO, "The config item size is {}", key_map_.size());
  for (const auto& [key, item] : key_map_) {
    if (!item) continue;
    LOG(GENERAL, INFO, "{}: {}", key, IsSecretItem(item) ? std::string(kSecretMask) : item->StrVal());
  }
}

void AbstractConfig::InitConnAuthHash(const std::string& path, unsigned long* out) {
  *out = ConnAuthHashFromFile(path);
}

void AbstractConfig::InitCidrInfo(const std::string& path, CidrInfoMap& out, std::string& names) {
  std::string text;
  if (!ReadFileText(path, text)) throw InvalidConfigException("Failed to open file: " + path);
  try {
    const YAML::Node root = YAML::Load(text);
    const YAML::Node networks = root["net_configs"];
    if (!networks.IsDefined()) return;
    for (const auto& network : networks) {
      std::string name = YamlText(network["net_name"]);
      const YAML::Node cidr = network["cidr"];
      std::string ipv4 = YamlText(cidr["ipv4"]);
      std::string ipv6 = YamlOptionalText(cidr["ipv6"]);
      out.insert_or_assign(name, std::make_pair(std::move(ipv4), std::move(ipv6)));
      names += "," + name;
    }
  } catch (const YAML::Exception& e) {
    throw InvalidConfigException(e.what());
  }
  if (!names.empty() && names[0] == ',') names.erase(0, 1);
}

void AbstractConfig::InitYamlCfgFile(const std::string& path, YAML::Node& out) {
  if (path.empty()) return;
  std::string text;
  if (!ReadFileText(path, text)) throw InvalidConfigException("Failed to open file: " + path);
  try {
    out = YAML::Load(text);
  } catch (const YAML::Exception& e) {
    throw InvalidConfigException(e.what());
  }
}

void AbstractConfig::InitNics(const std::string& nic_file, std::string& nic_list) {
  if (!nic_list.empty() && !nic_file.empty()) throw InvalidConfigException("nic_file and nic_list cannot be used together");
  if (!nic_list.empty() || nic_file.empty()) return;
  if (access(nic_file.c_str(), F_OK) != 0) return;
  std::list<std::string> lines;
  LoadFileToStrings(nic_file.c_str(), lines);
  nic_list = StringTk::implode(',', lines, true);
}
