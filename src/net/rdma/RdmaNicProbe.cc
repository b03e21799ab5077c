#include "net/rdma/RdmaNicProbe.h"

#include "net/rdma/RDMASocket.h"

bool RdmaNicProbe::DevicesExist() {
  return RDMASocket::RDMADevicesExist();
}

uint32_t RdmaNicProbe::LinkLayerOf(const NicAddress& nic) {
  // The probe socket is a local: whatever BindToAddr throws, its destructor
  // releases the engine socket. It only binds, which reads no setting.
  NicAddressList list{nic};
  RDMASocketImpl probe(RdmaSettings::BuiltIn(), list);
  probe.BindToAddr(nic.ip.InAddr(), 0);
  return RDMASocket::QueryHcaLinkLayer(probe.GetIbvDevice());
}
