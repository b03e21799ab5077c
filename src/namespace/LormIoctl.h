// LormIoctl: the client mount's ioctl requests and their argument records,
// shared with the file system's client module, and the three plain helpers
// that read a text reply into a newly allocated copy.
//
// The request numbers are fixed by the client; each is checked here against
// the kernel's _IOR/_IOW encoding of its record (direction, record size, type
// letter 'f', number), so a record whose layout drifts no longer compiles.
// The records are native C layouts because the kernel copies them as they
// are; every field offset is asserted.
//
// Threading: constants and reentrant functions.
#pragma once

#include <linux/ioctl.h>

#include <cstddef>
#include <cstdint>

#include "namespace/ClientMountPort.h"

// Entry ids in replies are 27-byte fields: a NUL-terminated text, or all 27
// bytes when the client fills the field.
inline constexpr size_t kLormIoctlIdLen = 27;

struct LormIoctlEntryInfoArg {
  uint32_t owner_id;
  char parent_entry_id[kLormIoctlIdLen];
  char entry_id[kLormIoctlIdLen];
  // Two bytes of alignment before entry_type, never read.
  uint32_t entry_type;
  uint32_t feature_flags;
};
static_assert(sizeof(LormIoctlEntryInfoArg) == 68);
static_assert(offsetof(LormIoctlEntryInfoArg, parent_entry_id) == 4);
static_assert(offsetof(LormIoctlEntryInfoArg, entry_id) == 31);
static_assert(offsetof(LormIoctlEntryInfoArg, entry_type) == 60);
static_assert(offsetof(LormIoctlEntryInfoArg, feature_flags) == 64);

struct LormIoctlMountIdArg {
  char mount_id[256];
};
static_assert(sizeof(LormIoctlMountIdArg) == 256);

// The configuration-file and run-time configuration-file requests share this
// record; buf_len tells the client the size of path and is set before the call.
struct LormIoctlCfgFileArg {
  char path[4096];
  uint32_t buf_len;
};
static_assert(sizeof(LormIoctlCfgFileArg) == 4100);
static_assert(offsetof(LormIoctlCfgFileArg, buf_len) == 4096);

// The identity answer: the six bytes "_LoRM_", without a NUL.
struct LormIoctlIsLormArg {
  char magic[6];
};
static_assert(sizeof(LormIoctlIsLormArg) == 6);

// Three values the agent hands on without reading them; the tail belongs to
// the client.
struct LormIoctlStripeInfoArg {
  uint32_t value_a;
  uint32_t value_b;
  uint16_t value_c;
  char reserved[6];
};
static_assert(sizeof(LormIoctlStripeInfoArg) == 16);
static_assert(offsetof(LormIoctlStripeInfoArg, value_b) == 4);
static_assert(offsetof(LormIoctlStripeInfoArg, value_c) == 8);

// The stripe index is the input; everything after it is the client's answer,
// which the agent passes through.
struct lorm_ioctl_get_stripe_osd_arg_v2 {
  uint32_t stripe_index;
  unsigned char osd_info[532];
};
static_assert(sizeof(lorm_ioctl_get_stripe_osd_arg_v2) == 536);

// A write request: the client reads the file name through the pointer, which
// must stay valid for the call.
struct LormIoctlMkFileStripeHintsArg {
  const char* filename;
  uint32_t value_a;
  uint32_t value_b;
  uint32_t value_c;
  // Four bytes of alignment follow.
};
static_assert(sizeof(LormIoctlMkFileStripeHintsArg) == 24);
static_assert(offsetof(LormIoctlMkFileStripeHintsArg, value_a) == 8);
static_assert(offsetof(LormIoctlMkFileStripeHintsArg, value_b) == 12);
static_assert(offsetof(LormIoctlMkFileStripeHintsArg, value_c) == 16);

// entry_id holds at most kLormIoctlIdLen - 1 characters and a NUL.
struct LormIoctlInodeIdArg {
  char entry_id[kLormIoctlIdLen];
  uint64_t inode_id;
};
static_assert(sizeof(LormIoctlInodeIdArg) == 40);
static_assert(offsetof(LormIoctlInodeIdArg, inode_id) == 32);

inline constexpr char kLormIoctlType = 'f';
inline constexpr unsigned long kLormIocGetCfgFile = _IOR(kLormIoctlType, 20, LormIoctlCfgFileArg);
inline constexpr unsigned long kLormIocTestIsLorm = _IOR(kLormIoctlType, 22, LormIoctlIsLormArg);
inline constexpr unsigned long kLormIocGetRuntimeCfgFile = _IOR(kLormIoctlType, 23, LormIoctlCfgFileArg);
inline constexpr unsigned long kLormIocGetMountId = _IOR(kLormIoctlType, 24, LormIoctlMountIdArg);
inline constexpr unsigned long kLormIocGetStripeInfo = _IOR(kLormIoctlType, 25, LormIoctlStripeInfoArg);
inline constexpr unsigned long kLormIocGetStripeOsd = _IOR(kLormIoctlType, 26, lorm_ioctl_get_stripe_osd_arg_v2);
inline constexpr unsigned long kLormIocMkFileStripeHints = _IOW(kLormIoctlType, 27, LormIoctlMkFileStripeHintsArg);
inline constexpr unsigned long kLormIocGetInodeId = _IOR(kLormIoctlType, 30, LormIoctlInodeIdArg);
inline constexpr unsigned long kLormIocGetEntryInfo = _IOR(kLormIoctlType, 31, LormIoctlEntryInfoArg);
static_assert(kLormIocGetCfgFile == 0x90046614);
static_assert(kLormIocTestIsLorm == 0x80066616);
static_assert(kLormIocGetRuntimeCfgFile == 0x90046617);
static_assert(kLormIocGetMountId == 0x81006618);
static_assert(kLormIocGetStripeInfo == 0x80106619);
static_assert(kLormIocGetStripeOsd == 0x8218661A);
static_assert(kLormIocMkFileStripeHints == 0x4018661B);
static_assert(kLormIocGetInodeId == 0x8028661E);
static_assert(kLormIocGetEntryInfo == 0x8044661F);

// Each issues its request on `fd` and stores in `*out` a malloc'ed copy of
// the reply text (up to its first NUL, at most the reply field); the caller
// frees it. False, with errno set and `*out` untouched, when the ioctl fails
// or the copy cannot be allocated.
[[nodiscard]] bool lorm_get_mount_id(int fd, char** out, ClientMountPort& port = ClientMountPort::Libc());
[[nodiscard]] bool lorm_get_config_file(int fd, char** out, ClientMountPort& port = ClientMountPort::Libc());
[[nodiscard]] bool lorm_get_run_time_config_file(int fd, char** out, ClientMountPort& port = ClientMountPort::Libc());
