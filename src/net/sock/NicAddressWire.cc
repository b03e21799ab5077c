/*
 * Turns NIC records into bytes and back, with the format bits choosing the layout. The encoder and
 * decoder must take the same fields in the same order, because a record carries no length by which
 * a reader could resynchronize. GetCollectionAs reads the count and then decodes that many records
 * straight into the list.
 */
#include "net/sock/NicAddressWire.h"

#include <cstring>

namespace {

constexpr uint32_t kMarkedWord = 0xFFFFFFFF;

}  // namespace

bool NicAddress::EncodeFmt(NicAddressFormat format, const NicAddress* nic, Encoder& enc) {
  bool is_v6 = nic->ip.type == IPADDR_IPV6;
  if (format.IsLegacy()) {
    // Returns before anything is written, so PutCollectionAs can leave the record out of its
    // count.
    if (nic->ip.type != IPADDR_IPV4) return false;
    enc.PutBlock(nic->ip.addr, 4);
  } else {
    // kMarked wins when both bits are set, here and in the decoder; the sender's own mark is then
    // not transmitted.
    enc.Put<uint32_t>(format.Has(NicAddressFormat::kMarked) ? kMarkedWord : nic->mark);
    enc.Put<uint8_t>(is_v6 ? 1 : 0);
    enc.Skip(3);
    if (is_v6) {
      enc.PutBlock(nic->ip.addr, 16);
    } else {
      enc.PutBlock(nic->ip.addr, 4);
      // Pads IPv4 to the 16 bytes the decoder reads for either family.
      enc.Skip(12);
    }
  }
  enc.PutBlock(nic->name, sizeof(nic->name));
  enc.Put<uint8_t>(static_cast<uint8_t>(nic->type));
  enc.Skip(3);
  if (format.Has(NicAddressFormat::kState)) enc.Put<uint32_t>(nic->state.load());
  if (format.Has(NicAddressFormat::kProtocol)) enc.Put<uint32_t>(nic->protocol.load());
  return true;
}

void NicAddress::EncodeFmt(NicAddressFormat format, NicAddress* nic, Decoder& dec) {
  bool full = false;
  if (format.Has(NicAddressFormat::kMarked)) {
    dec.Get(nic->mark);
    if (nic->mark == kMarkedWord) {
      full = true;
    } else {
      // A legacy sender: the word was the IPv4 address, bytes in wire order.
      uint8_t bytes[4];
      std::memcpy(bytes, &nic->mark, 4);
      nic->ip = IpAddr::V4(bytes[0], bytes[1], bytes[2], bytes[3]);
    }
  } else if (format.Has(NicAddressFormat::kMark)) {
    dec.Get(nic->mark);
    full = true;
  } else {
    uint8_t bytes[4] = {};
    dec.GetBlock(bytes, 4);
    nic->ip = IpAddr::V4(bytes[0], bytes[1], bytes[2], bytes[3]);
  }
  if (full) {
    int8_t family = 0;
    dec.Get(family);
    dec.Skip(3);
    uint8_t bytes[16] = {};
    dec.GetBlock(bytes, 16);
    if (family == IPADDR_IPV6) {
      nic->ip = IpAddr::V6(bytes);
    } else if (family == IPADDR_IPV4) {
      nic->ip = IpAddr::V4(bytes[0], bytes[1], bytes[2], bytes[3]);
    } else {
      nic->ip = IpAddr();  // an unknown family carries no usable address
    }
  }
  dec.GetBlock(nic->name, sizeof(nic->name));
  // A received name may fill all 16 bytes, so the last one is forced to NUL.
  nic->name[sizeof(nic->name) - 1] = '\0';
  int8_t type = 0;
  dec.Get(type);
  nic->type = static_cast<NicAddrType>(type);
  dec.Skip(3);
  uint32_t word = 0;
  if (format.Has(NicAddressFormat::kState)) {
    dec.Get(word);
    nic->state.store(word);
  }
  if (format.Has(NicAddressFormat::kProtocol)) {
    dec.Get(word);
    nic->protocol.store(word);
  }
}

void GetCollectionAs(Decoder& dec, NicAddressList& nics, NicAddressFormat format) {
  uint32_t count = 0;
  dec.Get(count);
  // Checked before clear, so a missing count keeps the caller's old list.
  if (dec.Failed()) return;
  nics.clear();
  for (uint32_t i = 0; i < count; ++i) {
    // Decoded in place: a record keeps its address in the list, and a copy
    // would be needed otherwise.
    nics.emplace_back();
    NicAddress::EncodeFmt(format, &nics.back(), dec);
    if (dec.Failed()) {
      // Drops the half-read record; those decoded before it stay in the list.
      nics.pop_back();
      return;
    }
  }
}
