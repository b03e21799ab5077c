// LormErr: the file system's error codes, shared with the cluster's servers
// (the numbers travel on the wire), and their printed names.
#pragma once

#include <cstdint>
#include <string>

// One list drives the enumeration and LormErrToStr. Numbers 45..50, 52 and 53
// are unassigned and print as "UNEXPECTED ERR".
#define LORM_ERR_LIST(X)              \
  X(OK, 0)                            \
  X(InternalError, 1)                 \
  X(Interrupted, 2)                   \
  X(RpcSendFailed, 3)                 \
  X(RpcTimedout, 4)                   \
  X(UknownNode, 5)                    \
  X(NotOwner, 6)                      \
  X(AlreadyExist, 7)                  \
  X(DontExist, 8)                     \
  X(InUse, 9)                         \
  X(AttrOutdated, 10)                 \
  X(RedirtyData, 11)                  \
  X(NotDir, 12)                       \
  X(NotEmpty, 13)                     \
  X(NoSpaceLeft, 14)                  \
  X(UnknownOsd, 15)                   \
  X(WouldBlock, 16)                   \
  X(InodeNotInlined, 17)              \
  X(SaveError, 18)                    \
  X(ArgumentTooLarge, 19)             \
  X(InvalidArgument, 20)              \
  X(BadAddress, 21)                   \
  X(TryAgain, 22)                     \
  X(PossibleServerCrashed, 23)        \
  X(PermissionDenied, 24)             \
  X(QuotaExceeded, 25)                \
  X(OutOfMemory, 26)                  \
  X(NumericalValueOutOfRange, 27)     \
  X(NoDataAvailable, 28)              \
  X(NotSupported, 29)                 \
  X(UnknownPool, 30)                  \
  X(IoError, 31)                      \
  X(ReadonlyFilesystem, 32)           \
  X(CompressFailed, 33)               \
  X(S3Error, 34)                      \
  X(MgrNotMaster, 35)                 \
  X(S3WorkerBusy, 36)                 \
  X(QuantityExceeded, 37)             \
  X(FatalError, 38)                   \
  X(ShareViolation, 39)               \
  X(RemoteFilesystemError, 40)        \
  X(ArgumentListTooLong, 41)          \
  X(RemoteChanged, 42)                \
  X(Abort, 43)                        \
  X(Ignore, 44)                       \
  X(NameTooLong, 51)                  \
  X(NewSeqNoBase, 54)                 \
  X(RofFile, 55)

enum LormErr : int32_t {
#define LORM_ERR_ENUMERATOR(name, value) LormErr_##name = value,
  LORM_ERR_LIST(LORM_ERR_ENUMERATOR)
#undef LORM_ERR_ENUMERATOR
};

// The code's name; "UNEXPECTED ERR" for unassigned and out-of-range values.
std::string LormErrToStr(LormErr code);
inline std::string LormErrToStr(int code) { return LormErrToStr(static_cast<LormErr>(code)); }
