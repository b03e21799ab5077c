#include "common/toolkit/ErrnoToLormErr.h"

#include <errno.h>

#include <array>
#include <utility>

namespace {

// The table spans error numbers 0..130; EOWNERDEAD (130) is its last entry.
constexpr int kTableSize = 131;

// Error numbers with a code of their own; every other number is an internal
// error. The codes travel to peers, so the table is part of the protocol.
constexpr std::pair<int, LormErr> kMapped[] = {
    {0, LormErr_OK},
    {EPERM, LormErr_PermissionDenied},
    {ENOENT, LormErr_DontExist},
    {EINTR, LormErr_Interrupted},
    {EIO, LormErr_IoError},
    {E2BIG, LormErr_ArgumentListTooLong},
    {EAGAIN, LormErr_RedirtyData},
    {ENOMEM, LormErr_OutOfMemory},
    {EFAULT, LormErr_BadAddress},
    {EBUSY, LormErr_InUse},
    {EEXIST, LormErr_AlreadyExist},
    {ENODEV, LormErr_IoError},
    {ENOTDIR, LormErr_NotDir},
    {EINVAL, LormErr_InvalidArgument},
    {EFBIG, LormErr_ArgumentTooLarge},
    {ENOSPC, LormErr_NoSpaceLeft},
    {EROFS, LormErr_ReadonlyFilesystem},
    {ERANGE, LormErr_NumericalValueOutOfRange},
    {ENOSYS, LormErr_FatalError},
    {ENOTEMPTY, LormErr_NotEmpty},
    {ENODATA, LormErr_NoDataAvailable},
    {ENONET, LormErr_S3Error},
    {ECOMM, LormErr_RpcSendFailed},
    {EPROTO, LormErr_CompressFailed},
    {EREMCHG, LormErr_RemoteChanged},
    {ERESTART, LormErr_S3WorkerBusy},
    {EOPNOTSUPP, LormErr_NotSupported},
    {ETIMEDOUT, LormErr_RpcTimedout},
    {EDQUOT, LormErr_QuotaExceeded},
    {EOWNERDEAD, LormErr_MgrNotMaster},
};

constexpr std::array<LormErr, kTableSize> BuildTable() {
  std::array<LormErr, kTableSize> table{};
  for (auto& entry : table) entry = LormErr_InternalError;
  for (auto [error_number, code] : kMapped) table[error_number] = code;
  return table;
}

constexpr std::array<LormErr, kTableSize> kTable = BuildTable();

static_assert(EOWNERDEAD == kTableSize - 1, "the table ends at EOWNERDEAD");

}  // namespace

LormErr ErrnoToLormErr(int error_number) {
  if (error_number < 0 || error_number >= kTableSize) return LormErr_InternalError;
  return kTable[error_number];
}
