// s3link::BucketLinkOp: the operation and sub-operation of a bucket-link
// request, with the names log lines show. It sits beside the link record
// because the record's partial update (BucketLink::Update) is chosen by it.
//
// Threading: a plain value.
#pragma once

#include <cstdint>
#include <string>

namespace s3link {

// The operation and its sub-operation; only UpdateLink and Admin use the
// sub-operation, every other operation sends 0. As one 16-bit value the
// operation is the low byte (UpdateLink.State is 0x0207).
struct BucketLinkOp {
  static constexpr uint8_t kNop = 0;
  static constexpr uint8_t kCreateLink = 1;
  static constexpr uint8_t kDeleteLink = 2;
  static constexpr uint8_t kStatLink = 3;
  static constexpr uint8_t kListLinks = 4;
  static constexpr uint8_t kImportLink = 5;
  static constexpr uint8_t kExportLink = 6;
  static constexpr uint8_t kUpdateLink = 7;
  // The administrative requests the agent carries out itself; never sent.
  static constexpr uint8_t kAdmin = 8;
  static constexpr uint8_t kSubscribeLink = 9;
  static constexpr uint8_t kUnSubscribeLink = 10;
  static constexpr uint8_t kHistory = 13;
  static constexpr uint8_t kCleanLink = 14;
  static constexpr uint8_t kListPartLinks = 15;

  // Sub-operations of kUpdateLink.
  static constexpr uint8_t kHeartbeat = 1;
  static constexpr uint8_t kState = 2;
  static constexpr uint8_t kImportProgress = 3;
  static constexpr uint8_t kExportProgress = 4;
  static constexpr uint8_t kConfig = 5;
  static constexpr uint8_t kSubscribeProgress = 7;
  static constexpr uint8_t kUpdateHistory = 8;
  // Sub-operations of kAdmin.
  static constexpr uint8_t kAdminListFiles = 1;
  static constexpr uint8_t kAdminExportFile = 2;

  uint8_t op = kNop;
  uint8_t sub_op = 0;

  constexpr uint16_t Code() const { return static_cast<uint16_t>(op | (sub_op << 8)); }
  // The name log lines show ("UpdateLink.State"); null for a code without
  // one.
  const char* Name() const;
  // Name(), or "Err" for a code without one, which is also reported through
  // Assert ("Wrong bucket link op").
  std::string ToStr() const;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->op % obj->sub_op;
  }

  bool operator==(const BucketLinkOp& other) const = default;
};

}  // namespace s3link
