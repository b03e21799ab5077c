// s3link::BucketLinkState: the life-cycle state byte of a bucket link, with
// the rule of which state may follow which (ChangeTo) and the names every
// text form prints. The management server holds the authoritative state;
// the agent changes a copy's state only through ChangeTo and then reports it.
//
// It converts to and from its byte, so a record's state reads and compares
// like the plain byte it is on the wire.
//
// Threading: a plain value; ChangeTo takes no lock.
#pragma once

#include <cstdint>

namespace s3link {

class BucketLinkState {
 public:
  static constexpr uint8_t kInvalid = 0;
  static constexpr uint8_t kNew = 1;
  static constexpr uint8_t kImporting = 2;
  static constexpr uint8_t kImported = 3;
  // A second "Imported" value: accepted like kImported as a starting state,
  // never reached by a transition of the agent.
  static constexpr uint8_t kImported2 = 4;
  static constexpr uint8_t kExporting = 5;
  static constexpr uint8_t kExported = 6;
  static constexpr uint8_t kDeleting = 7;
  static constexpr uint8_t kDeleted = 8;
  static constexpr uint8_t kImportFailed = 9;
  static constexpr uint8_t kExportFailed = 10;

  constexpr BucketLinkState(uint8_t state = kInvalid) : state_(state) {}  // NOLINT: a state is its byte
  constexpr operator uint8_t() const { return state_; }                   // NOLINT

  // "Invalid", "New", ..., "ExportFailed"; "Unexpected" above 10.
  static const char* StateToStr(unsigned char state);
  const char* ToStr() const { return StateToStr(state_); }

  // Whether the held state may become `target`; when it may and `dry_run`
  // is false, it does. Every call logs its decision on topic s3 ("Check
  // change state A=>B ok= dry_run="), a change also "Changed state A=>B".
  // `force` additionally allows a running job's state again (Importing to
  // Importing, Exporting to Exporting) and Deleting from any state. Target
  // 4 and targets above 10 are reported through Assert and refused.
  bool ChangeTo(unsigned char target, bool dry_run, bool force);

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->state_;
  }

 private:
  uint8_t state_;
};

}  // namespace s3link
