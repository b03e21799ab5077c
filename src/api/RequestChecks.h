// RequestChecks: the input step that every API method runs on its request
// before it queues a work or sends anything to the cluster. A request is
// refused, with code 20 (InvalidArgument) and a text that names the field,
// when
//
//   - a text field holds a NUL byte (RefusedInput, HandOver.h): the checks
//     would read the text up to the NUL, the peers would get it whole;
//   - a path field breaks the file system's own limits: more than
//     kMaxPathBytes bytes, or a component (the bytes between two '/') of
//     more than kMaxNameBytes. No server could hold such a path, but it
//     would travel to the servers and into the records they keep;
//   - a path field that names the entry a method changes is empty: an empty
//     path resolves to the root directory, which the caller did not name
//     ("No path specified", the answer of the methods that check it
//     themselves).
//
// Which fields are paths, and what each method asks of them, is one table
// (RequestPathFields); a method whose work bounds its path more tightly
// (1023 bytes, 16 levels) keeps its own check and its own answer.
//
// Threading: pure functions over immutable tables; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <google/protobuf/message.h>

// The longest path the file system takes, in bytes.
inline constexpr size_t kMaxPathBytes = 4096;
// The longest name of one entry, in bytes.
inline constexpr size_t kMaxNameBytes = 255;

// What the input step asks of one path field.
enum class PathRule {
  // Within the limits. It may be empty: the method gives the empty path a
  // meaning (every directory) or checks it itself.
  kBounded,
  // Within the limits and not empty.
  kRequired,
  // Left to the method's work, which bounds the path more tightly and
  // answers with its own text.
  kOwnBounds,
};

// One path field of a request.
struct PathField {
  // The request message's full name ("PaskAgent.SetAttrRequest").
  const char* request;
  // The field; a field of a nested message is named through it, joined by
  // '.' ("sub_config.prefix"). A repeated field is checked element by
  // element.
  const char* field;
  PathRule rule;
};

// Every field of the API's requests that holds a path of the file system
// (or a prefix of one).
const std::vector<PathField>& RequestPathFields();

// The refusal text for `path`, the text of the field named `field`, under
// `rule`; nullopt when it passes.
std::optional<std::string> RefusedPath(const std::string& field, const std::string& path, PathRule rule);

// The input step: the refusal text for `request` (a NUL byte first, then
// its path fields), logged at WARN a few lines per second; nullopt when the
// request may go on.
std::optional<std::string> RefusedRequest(const google::protobuf::Message& request);
