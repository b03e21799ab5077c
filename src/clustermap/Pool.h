// Pool: a named set of OSDs and of the mirror, standby and EC groups built
// from them, with capacity layers for each kind of member; and the pool
// record that carries it in messages and in the registry's stored value.
//
// Record (format 6 and above carry fields 11 and 12): u16 id, unpadded
// description string, id collections of OSDs, mirror groups and standby
// groups, the OSD capacity layers (layers, grouped layers, OSD-to-node map),
// the mirror and standby group layers, then EC group ids and EC group layers.
//
// Invariant of the pool's own operations: an id is in a member set exactly
// when it is in the matching capacity layers; a new member enters them in the
// Low layer.
//
// Threading: any thread. The pool's mutex guards the description, the member
// sets and the capacity-layer calls that go with them; the layers take their
// own locks inside (pool mutex first). GetId takes no lock: the id is fixed
// before the pool is shared. A record is read into a pool nobody else holds.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "clustermap/capacity/NodeCapacityPools.h"
#include "clustermap/capacity/OsdCapacityPools.h"
#include "common/threading/Mutex.h"
#include "net/msg/Decoder.h"
#include "net/msg/Encoder.h"

class PoolStore;

class Pool {
 public:
  // The format with EC groups; lower formats leave fields 11 and 12 out.
  static constexpr uint32_t kFormatWithEC = 6;

  Pool(uint16_t id, std::string description);
  virtual ~Pool() = default;
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  uint16_t GetId() const { return id_; }
  std::string description() const;
  void set_description(const std::string& description);

  std::set<uint16_t> osds() const;
  std::set<uint16_t> groups() const;
  std::set<uint16_t> standbys() const;
  std::set<uint16_t> ec_groups() const;
  bool HasOsd(uint16_t id) const;
  bool HasGroup(uint16_t id) const;
  bool HasStandby(uint16_t id) const;
  bool HasECGroup(uint16_t id) const;

  void AddOsd(uint16_t osd, uint32_t node);
  void AddGroup(uint16_t group);
  void AddStandby(uint16_t group);
  void AddECGroup(uint16_t group);
  // True when the id was there.
  bool RmOsd(uint16_t osd);
  bool RmGroup(uint16_t group);
  bool RmStandby(uint16_t group);
  bool RmECGroup(uint16_t group);
  // The whole set; the pool's set and the matching layers are emptied of it.
  std::set<uint16_t> GetAndRmOsds();
  std::set<uint16_t> GetAndRmGroups();
  std::set<uint16_t> GetAndRmStandbys();
  std::set<uint16_t> GetAndRmECGroups();

  // For a caller that holds the pool's mutex.
  void addOsdUnlocked(uint16_t osd, uint32_t node) REQUIRES(mutex_);
  void addMirrorGroupUnlocked(uint16_t group) REQUIRES(mutex_);
  void addStandbyGroupUnlocked(uint16_t group) REQUIRES(mutex_);
  void AddECGroupUnlocked(uint16_t group) REQUIRES(mutex_);
  bool removeOsdUnlocked(uint16_t osd) REQUIRES(mutex_);
  bool removeMirrorGroupUnlocked(uint16_t group) REQUIRES(mutex_);
  bool removeStandbyGroupUnlocked(uint16_t group) REQUIRES(mutex_);
  bool RemoveECGroupUnlocked(uint16_t group) REQUIRES(mutex_);

  // The capacity layers, shared with the pool.
  std::shared_ptr<OsdCapacityPools> osd_layers() const { return osd_layers_; }
  std::shared_ptr<NodeCapacityPools> group_layers() const { return group_layers_; }
  std::shared_ptr<NodeCapacityPools> standby_layers() const { return standby_layers_; }
  std::shared_ptr<NodeCapacityPools> ec_group_layers() const { return ec_group_layers_; }

  // Appends the pool's record in `format`; a sizing encoder only counts.
  static void EncodeFmt(uint32_t format, const std::shared_ptr<Pool>& pool, Encoder& enc);
  // Reads one record in `format`; true when the decoder is still good. A
  // failed record leaves the pool partly filled: callers drop it.
  virtual bool InitFromDesBuf(Decoder& dec, uint32_t format);

 private:
  friend class PoolStore;

  struct Members {
    std::set<uint16_t> osds;
    std::set<uint16_t> groups;
    std::set<uint16_t> standbys;
    std::set<uint16_t> ec_groups;
  };

  void Write(uint32_t format, Encoder& enc) const;
  static bool RemoveFrom(std::set<uint16_t>& set, NodeCapacityPools& layers, uint16_t id);
  static void AddTo(std::set<uint16_t>& set, NodeCapacityPools& layers, uint16_t id);
  static std::set<uint16_t> TakeAll(std::set<uint16_t>& set, NodeCapacityPools& layers);

  // Constant once the pool is shared (a record reader sets it before).
  uint16_t id_;

  mutable Mutex mutex_;
  std::string description_ GUARDED_BY(mutex_);
  Members members_ GUARDED_BY(mutex_);

  // Thread-safe by themselves; the pointers are constant.
  std::shared_ptr<OsdCapacityPools> osd_layers_;
  std::shared_ptr<NodeCapacityPools> group_layers_;
  std::shared_ptr<NodeCapacityPools> standby_layers_;
  std::shared_ptr<NodeCapacityPools> ec_group_layers_;
};

using PoolVector = std::vector<std::shared_ptr<Pool>>;

// The pool list of the pool download answer. Plain form: a collection of
// format-5 records. Aligned form: u32 count, u32 zero, then format-6 records
// each padded with zeros to a multiple of 8 bytes from its first byte.
void EncodePoolList(Encoder& enc, const PoolVector& pools, bool aligned);
// Clears `pools` once the head is read and appends every record that
// decoded; stops at the first one that did not (the decoder then fails).
void DecodePoolList(Decoder& dec, PoolVector& pools, bool aligned);
