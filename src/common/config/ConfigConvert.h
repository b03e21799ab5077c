// ConfigConvert: converter functions of the configuration catalogues. Each
// returns true and writes the value to accept a text, false to reject it.
// Threading: stateless.
#pragma once

#include <string>

struct SysPlatform;

namespace ConfigConvert {

// A decimal size with an optional unit letter in powers of 1024, anywhere in
// the 64-bit range; signs, blanks, leading zeros and fractions are rejected.
bool HumanStrToUInt64Limit(std::string& text, unsigned long& value);

// As HumanStrToUInt64Limit, and the size must lie in 1 MiB .. 1 GiB.
bool S3AwsSfileBufferSize(std::string& text, unsigned long& value);

// The converters below read their text leniently (StringTk) and never return
// false.

// A directory size threshold below one million entries is raised to one
// million; 0 stays 0 and turns the threshold off.
bool DirThreshold(std::string& text, unsigned int& value);

// The empty text is -1, no NUMA binding; otherwise the signed number.
bool NumaZoneBind(std::string& text, int& value);

// At most four threads per online processor (16 when the count cannot be
// read).
bool NrThreadsTreesync(std::string& text, unsigned int& value);
// The same, with the processor count asked of `platform`.
bool NrThreadsTreesyncOn(const SysPlatform& platform, std::string& text, unsigned int& value);

// More than 512 workers are capped at 512.
bool NrWorkers(std::string& text, unsigned int& value);

// A size (unit letters allowed) that must be a power of two from 1 MiB to
// 1 GiB. `value` takes the size even when it is refused; a refusal throws
// InvalidConfigException "localchunk_block_size must be in [1m, 1g]" and
// never returns false.
bool LocalchunkBlockSize(std::string& text, unsigned long& value);

}  // namespace ConfigConvert
