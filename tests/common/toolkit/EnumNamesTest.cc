/*
 * Pins the texts that three conversion functions give for error codes, node types and file event
 * types. Each test walks a table or list of numbers and compares the returned text. Numbers
 * without a name are covered too, and there the functions differ: one gives a fixed error text,
 * one the number in decimal, one a fixed unknown text.
 */
#include <gtest/gtest.h>

#include <set>

#include "common/toolkit/FileEventType.h"
#include "common/toolkit/LormErr.h"
#include "common/toolkit/NodeType.h"

namespace {

TEST(LormErrToStr, NamedCodes) {
  const std::pair<int, const char*> cases[] = {
      {0, "OK"},           {1, "InternalError"},   {2, "Interrupted"},
      {3, "RpcSendFailed"}, {4, "RpcTimedout"},    {5, "UknownNode"},
      {6, "NotOwner"},     {7, "AlreadyExist"},    {8, "DontExist"},
      {9, "InUse"},        {10, "AttrOutdated"},   {11, "RedirtyData"},
      {12, "NotDir"},      {13, "NotEmpty"},       {14, "NoSpaceLeft"},
      {15, "UnknownOsd"},  {16, "WouldBlock"},     {17, "InodeNotInlined"},
      {18, "SaveError"},   {19, "ArgumentTooLarge"}, {20, "InvalidArgument"},
      {21, "BadAddress"},  {22, "TryAgain"},       {23, "PossibleServerCrashed"},
      {24, "PermissionDenied"}, {25, "QuotaExceeded"}, {26, "OutOfMemory"},
      {27, "NumericalValueOutOfRange"}, {28, "NoDataAvailable"}, {29, "NotSupported"},
      {30, "UnknownPool"}, {31, "IoError"},        {32, "ReadonlyFilesystem"},
      {33, "CompressFailed"}, {34, "S3Error"},     {35, "MgrNotMaster"},
      {36, "S3WorkerBusy"}, {37, "QuantityExceeded"}, {38, "FatalError"},
      {39, "ShareViolation"}, {40, "RemoteFilesystemError"}, {41, "ArgumentListTooLong"},
      {42, "RemoteChanged"}, {43, "Abort"},        {44, "Ignore"},
      {51, "NameTooLong"}, {54, "NewSeqNoBase"},   {55, "RofFile"},
  };
  // Guards the table itself: codes 0 to 44 make 45 rows, and 51, 54 and 55 bring them to 48, so a
  // dropped row fails here.
  EXPECT_EQ(std::size(cases), 48u);
  for (auto [code, text] : cases) EXPECT_EQ(LormErrToStr(code), text) << code;
}

TEST(LormErrToStr, UnassignedAndOutOfRange) {
  // Takes the gaps between assigned codes (45 to 50, 52 and 53), then 56 just past the last one,
  // then far and negative values.
  for (int code : {45, 46, 47, 48, 49, 50, 52, 53, 56, 1000, -1, INT32_MIN})
    EXPECT_EQ(LormErrToStr(code), "UNEXPECTED ERR") << code;
}

TEST(NodeTypeToStr, NamesAndNumbers) {
  const std::pair<int, const char*> cases[] = {{1, "mds"}, {2, "oss"}, {3, "client"}, {4, "mgr"}, {5, "agent"},
                                               {0, "0"},   {6, "6"},   {-1, "-1"}};
  for (auto [type, text] : cases) EXPECT_EQ(NodeTypeToStr(static_cast<NodeType>(type)), text) << type;
}

TEST(FileEventTypeToStr, NamesAndUnknown) {
  const char* names[] = {"FLUSH", "TRUNCATE", "SETATTR", "CLOSE_WRITE", "CREATE", "MKDIR",
                         "MKNOD", "SYMLINK",  "RMDIR",   "UNLINK",      "HARDLINK", "RENAME"};
  // The index is the enum value, so the order of names matters: 0 is FLUSH, 11 is RENAME.
  for (int i = 0; i < 12; i++) EXPECT_EQ(FileEventTypeToStr(static_cast<FileEventType>(i)), names[i]);
  EXPECT_EQ(FileEventTypeToStr(static_cast<FileEventType>(12)), "Unknown type");
  EXPECT_EQ(FileEventTypeToStr(static_cast<FileEventType>(-1)), "Unknown type");
}

}  // namespace
