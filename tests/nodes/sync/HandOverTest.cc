/*
 * Checks how downloaded lists reach a caller's containers: each Part pairs an answer with its
 * destination, and the swap functions hand over on success, touch nothing on failure, and return
 * the success flag they were given.
 */
#include "nodes/sync/HandOver.h"

#include <gtest/gtest.h>

#include <list>
#include <vector>

namespace synctk {
namespace {

TEST(HandOverTest, SwapAllOrNone) {
  for (bool ok : {true, false}) {
    std::list<uint16_t> ids_answer = {1, 2}, ids = {9, 9, 9};
    std::vector<int> states_answer = {3}, states = {4, 4};
    // A null destination stands for a part the caller does not want. The cast supplies the pointer
    // type, which a bare nullptr lacks.
    std::list<uint16_t> unwanted_answer = {5};
    EXPECT_EQ(SwapAllOrNone(ok, Part(ids_answer, &ids), Part(states_answer, &states),
                            Part(unwanted_answer, static_cast<std::list<uint16_t>*>(nullptr))),
              ok);
    if (ok) {
      EXPECT_EQ(ids, (std::list<uint16_t>{1, 2}));
      EXPECT_EQ(states, (std::vector<int>{3}));
    } else {
      EXPECT_EQ(ids, (std::list<uint16_t>{9, 9, 9}));
      EXPECT_EQ(states, (std::vector<int>{4, 4}));
    }
  }
}

TEST(HandOverTest, EmptyAnswerPartsKeepTheCallersContent) {
  std::list<int> buckets_answer = {1, 2}, buckets = {7};
  std::list<int> tiering_answer, tiering = {8, 8};
  EXPECT_TRUE(SwapNonEmptyOrNone(true, Part(buckets_answer, &buckets), Part(tiering_answer, &tiering)));
  EXPECT_EQ(buckets, (std::list<int>{1, 2}));
  EXPECT_EQ(tiering, (std::list<int>{8, 8}));

  // Not empty, so only the failure flag can keep it out.
  std::list<int> again = {3};
  EXPECT_FALSE(SwapNonEmptyOrNone(false, Part(again, &buckets)));
  EXPECT_EQ(buckets, (std::list<int>{1, 2}));
}

}  // namespace
}  // namespace synctk
