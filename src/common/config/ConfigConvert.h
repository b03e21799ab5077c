// ConfigConvert: converter functions of the configuration catalogues. Each
// returns true and writes the value to accept a text, false to reject it.
// Threading: stateless.
#pragma once

#include <string>

namespace ConfigConvert {

// A decimal size with an optional unit letter in powers of 1024, anywhere in
// the 64-bit range; signs, blanks, leading zeros and fractions are rejected.
bool HumanStrToUInt64Limit(std::string& text, unsigned long& value);

// As HumanStrToUInt64Limit, and the size must lie in 1 MiB .. 1 GiB.
bool S3AwsSfileBufferSize(std::string& text, unsigned long& value);

}  // namespace ConfigConvert
