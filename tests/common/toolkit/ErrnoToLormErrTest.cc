/*
 * Checks the translation of errno numbers to LormErr for each number from 0 to 130 and for some
 * beyond both ends. The expected values sit in one map that lists only the numbers expected to
 * have a set translation; a number absent from it must give LormErr_InternalError.
 */
#include "common/toolkit/ErrnoToLormErr.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>

namespace {

// By number, as Linux on x86-64 has them, so that a table built from the
// wrong names would show.
const std::map<int, LormErr> kMapped = {
    {0, LormErr_OK},
    {1, LormErr_PermissionDenied},
    {2, LormErr_DontExist},
    {4, LormErr_Interrupted},
    {5, LormErr_IoError},
    {7, LormErr_ArgumentListTooLong},
    {11, LormErr_RedirtyData},
    {12, LormErr_OutOfMemory},
    {14, LormErr_BadAddress},
    {16, LormErr_InUse},
    {17, LormErr_AlreadyExist},
    {19, LormErr_IoError},
    {20, LormErr_NotDir},
    {22, LormErr_InvalidArgument},
    {27, LormErr_ArgumentTooLarge},
    {28, LormErr_NoSpaceLeft},
    {30, LormErr_ReadonlyFilesystem},
    {34, LormErr_NumericalValueOutOfRange},
    {38, LormErr_FatalError},
    {39, LormErr_NotEmpty},
    {61, LormErr_NoDataAvailable},
    {64, LormErr_S3Error},
    {70, LormErr_RpcSendFailed},
    {71, LormErr_CompressFailed},
    {78, LormErr_RemoteChanged},
    {85, LormErr_S3WorkerBusy},
    {95, LormErr_NotSupported},
    {110, LormErr_RpcTimedout},
    {122, LormErr_QuotaExceeded},
    {130, LormErr_MgrNotMaster},
};

TEST(ErrnoToLormErr, WholeTable) {
  // Visits unmapped numbers as well, so that a translation too many also shows: 3 is not in the
  // map and must give LormErr_InternalError.
  for (int error_number = 0; error_number <= 130; error_number++) {
    auto it = kMapped.find(error_number);
    LormErr expected = it == kMapped.end() ? LormErr_InternalError : it->second;
    EXPECT_EQ(ErrnoToLormErr(error_number), expected) << "errno " << error_number;
  }
}

TEST(ErrnoToLormErr, OutsideTheTable) {
  // 131 is the first number past the map; the negative and extreme values would show a table
  // lookup without a range check.
  for (int error_number : {131, 132, 133, 4096, INT_MAX, -1, -2, INT_MIN})
    EXPECT_EQ(ErrnoToLormErr(error_number), LormErr_InternalError) << "errno " << error_number;
}

}  // namespace
