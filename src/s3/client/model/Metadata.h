// Metadata: the user metadata of an object, the "x-amz-meta-" headers with
// the prefix taken off the names (stores send the names in lower case).
//
// Threading: a plain value.
#pragma once

#include <map>
#include <string>

namespace aws {

using Metadata = std::map<std::string, std::string>;

// The header prefix of user metadata.
inline constexpr char kMetadataPrefix[] = "x-amz-meta-";

}  // namespace aws
