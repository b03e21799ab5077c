// Log topics and levels. Every topic 0..22 has its own level; topic 23 and
// beyond have none, so nothing is ever written for them.
#pragma once

#include <array>
#include <utility>

enum LogTopic : int {
  LogTopic_GENERAL = 0,
  LogTopic_STATES = 1,
  LogTopic_MIRRORING = 2,
  LogTopic_WORKQUEUES = 3,
  LogTopic_POOL = 4,
  LogTopic_CAPACITY = 5,
  LogTopic_COMMUNICATION = 6,
  LogTopic_SESSIONS = 7,
  LogTopic_EVENTLOGGER = 8,
  LogTopic_KV = 9,
  LogTopic_STANDBY = 10,
  LogTopic_S3 = 11,
  LogTopic_QUOTA = 12,
  LogTopic_DATABASE = 13,
  LogTopic_QOS = 14,
  LogTopic_ETCD = 15,
  LogTopic_MIGRATE = 16,
  LogTopic_DISK = 17,
  LogTopic_RECYCLE = 18,
  LogTopic_RESERVED19 = 19,
  LogTopic_ETCDCLIENT = 20,  // the etcd client's retry loop; unnamed in the topic table
  LogTopic_EC = 21,
  LogTopic_TASK = 22,  // task engines and tasks; unnamed in the topic table
  LogTopic_UNKNOWN = 23,
};

inline constexpr int kLogTopicCount = 23;  // topics with a level: 0..22

enum LogLevel : int {
  Log_FATAL = 0,
  Log_ERR = 1,
  Log_WARN = 2,
  Log_INFO = 3,
  Log_DBG = 4,
  Log_CTX = 5,
};

inline constexpr std::array<const char*, 6> LogLevelStr = {"FATAL", "ERR", "WARN", "INFO", "DBG", "CTX"};
