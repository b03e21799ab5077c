// SchemaType: the kinds of redundancy group a storage cluster can run, as
// the group snapshot request carries them (one byte, widened to 32 bits on
// the wire).
//
// Threading: plain values.
#pragma once

#include <cstdint>

enum SchemaType : uint8_t {
  SchemaType_Default = 0,  // the cluster's own kind: mirror or standby groups
  SchemaType_Mirror = 1,
  SchemaType_Standby = 2,
  SchemaType_EC = 3,
  SchemaType_Invalid = 4,
};
