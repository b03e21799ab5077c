#include <chrono>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cluster-sim/SimChunkRoom.h"

namespace sim {
namespace sim_chunk_room_test {
namespace {

constexpr uint64_t kLarge = 2 * SimChunkRoom::kAheadFrom + 123;
constexpr std::chrono::seconds kWait{30};

bool AllZero(const std::string& data) {
  return data.find_first_not_of('\0') == std::string::npos;
}

// Every buffer, made at once or ahead, is the asked length of zeros and
// memory of its own, whatever buffers were taken and written before it.
TEST(SimChunkRoomTest, BuffersAreZerosOfTheAskedLengthAndNeverShared) {
  SimChunkRoom room(2, 3);
  struct Case {
    const char* what;
    uint64_t length;
    bool ready_first;
  };
  const Case cases[] = {
      {"empty", 0, false},
      {"small, made at once", 4096, false},
      {"large, first of its length", kLarge, false},
      {"large, made ahead", kLarge, true},
      {"large, made ahead again", kLarge, true},
      {"another large length drops the others", kLarge + 4096, false},
      {"the new length made ahead", kLarge + 4096, true},
  };
  std::vector<std::string> taken;
  std::set<const char*> memory;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.ready_first) {
      ASSERT_TRUE(room.WaitReady(1, kWait));
    }
    std::string data = room.Take(c.length);
    ASSERT_EQ(data.size(), c.length);
    EXPECT_TRUE(AllZero(data));
    if (c.length == 0) continue;
    EXPECT_TRUE(memory.insert(data.data()).second);
    // Written as a fetch writes it: no later buffer may show these bytes.
    data.assign(data.size(), 'x');
    taken.push_back(std::move(data));
  }
}

// A reserve beyond the room's depth is made before the first take, each
// buffer the reserved length of zeros in memory of its own; a take of
// another length drops it.
TEST(SimChunkRoomTest, ReservedBuffersAreReadyBeforeTheFirstTake) {
  constexpr size_t kDepth = 2;
  constexpr size_t kReserved = 5;
  SimChunkRoom room(1, kDepth);
  room.Reserve(kReserved, kLarge);
  ASSERT_TRUE(room.WaitReady(kReserved, kWait));
  std::set<const char*> memory;
  std::vector<std::string> taken;
  for (size_t i = 0; i < kReserved; ++i) {
    SCOPED_TRACE(i);
    std::string data = room.Take(kLarge);
    ASSERT_EQ(data.size(), kLarge);
    EXPECT_TRUE(AllZero(data));
    EXPECT_TRUE(memory.insert(data.data()).second);
    data.assign(data.size(), 'x');
    taken.push_back(std::move(data));
  }
  room.Reserve(kReserved, kLarge);
  std::string other = room.Take(kLarge + 4096);
  EXPECT_EQ(other.size(), kLarge + 4096);
  EXPECT_TRUE(AllZero(other));
  ASSERT_TRUE(room.WaitReady(1, kWait));
  EXPECT_EQ(room.Take(kLarge + 4096).size(), kLarge + 4096);
}

// The makers stop with the room, also while they are making buffers.
TEST(SimChunkRoomTest, StopsWithMakersBusy) {
  for (int round = 0; round < 3; ++round) {
    SimChunkRoom room(3, 4);
    EXPECT_EQ(room.Take(kLarge).size(), kLarge);
  }
}

}  // namespace
}  // namespace sim_chunk_room_test
}  // namespace sim
