// GROUP_LOG: the LOG statement (common/toolkit/Log.h) for the group creators'
// shared code, whose topic, level and function name are values: the code
// serves several creators and writes each line under the topic and the name
// of the creator operation it works for.
#pragma once

#include "common/toolkit/Log.h"

#define GROUP_LOG(topic, level, function, ...)                                 \
  do {                                                                         \
    if (::logdetail::Admits((topic), (level)))                                 \
      ::logdetail::Write((topic), (level), (function), __LINE__, __VA_ARGS__); \
  } while (0)
