// Which field-list contexts see NIC lists and node records: the encoder and
// the decoder always; the text form only where the NIC list field itself
// has one. Other contexts (fillers of generic tests) leave these fields as
// they are, since a NIC record's layout belongs to the socket layer.
#pragma once

#include <type_traits>

#include "net/msg/Decoder.h"
#include "net/msg/Encoder.h"
#include "net/msg/FieldText.h"

namespace wire {
template <typename Ctx>
inline constexpr bool kCodesRecords = std::is_same_v<Ctx, Encoder> || std::is_same_v<Ctx, Decoder>;
template <typename Ctx>
inline constexpr bool kCodesNicLists = kCodesRecords<Ctx> || std::is_same_v<Ctx, FieldText>;
}  // namespace wire
