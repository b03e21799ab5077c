/*
 * Exercises a doubly linked list of timers sorted by expiry, with plain numbers as time and no
 * sockets. A helper struct owns both the client records and the list, and links each record to its
 * timer in both directions. The tests add, move, delete or expire timers and then compare the
 * order of client indexes, which the helper reads forwards and backwards so that a broken back
 * link shows up too.
 */
#include "s3link/receiver/sort_timer_lst.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Client records whose timers a list holds, and the order the list keeps.
struct Timers {
  // The vector gets its full size here and must not grow later: timers keep pointers to its
  // elements, and Order() turns those pointers back into indexes.
  explicit Timers(size_t count) : clients(count) {}

  util_timer* Add(size_t i, int64_t expire) {
    auto timer = std::make_unique<util_timer>();
    timer->expire = expire;
    timer->user_data = &clients[i];
    // The callback writes -2, which no index equals, so a test can tell a fired timer from an
    // untouched one.
    timer->cb_func = [](client_data* client) { client->sockfd = -2; };
    clients[i].sockfd = static_cast<int>(i);
    // The list takes ownership of the timer; the record keeps just the raw pointer that add_timer
    // returns.
    clients[i].timer = list.add_timer(std::move(timer));
    return clients[i].timer;
  }

  // The client indexes from head to tail, checked against the back links.
  std::vector<size_t> Order() const {
    std::vector<size_t> forward;
    for (util_timer* t = list.head(); t; t = t->next) forward.push_back(static_cast<size_t>(t->user_data - clients.data()));
    std::vector<size_t> backward;
    for (util_timer* t = list.tail(); t; t = t->prev) backward.insert(backward.begin(), static_cast<size_t>(t->user_data - clients.data()));
    EXPECT_EQ(forward, backward);
    return forward;
  }

  std::vector<client_data> clients;
  sort_timer_lst list;
};

}  // namespace

TEST(SortTimerLstTest, KeepsTimersByExpiryAndEqualOnesInInsertionOrder) {
  Timers timers(6);
  timers.Add(0, 50);
  timers.Add(1, 10);  // a new head
  timers.Add(2, 50);  // after the equal one
  timers.Add(3, 30);
  timers.Add(4, 90);  // a new tail
  timers.Add(5, 10);  // after the equal head
  EXPECT_EQ(timers.Order(), (std::vector<size_t>{1, 5, 3, 0, 2, 4}));
  EXPECT_EQ(timers.list.add_timer(nullptr), nullptr);
}

TEST(SortTimerLstTest, AdjustMovesAGrownTimerBehindTheLaterOnes) {
  struct Case {
    const char* name;
    size_t moved;
    int64_t expire;
    std::vector<size_t> order;
  };
  // Start: 0@10 1@20 2@30 3@40.
  const Case cases[] = {
      {"head past two", 0, 35, {1, 2, 0, 3}},
      {"middle to the tail", 1, 99, {0, 2, 3, 1}},
      {"still before its successor", 1, 25, {0, 1, 2, 3}},
      {"equal to its successor goes after it", 1, 30, {0, 2, 1, 3}},
      {"the tail stays", 3, 100, {0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    Timers timers(4);
    for (size_t i = 0; i < 4; i++) timers.Add(i, static_cast<int64_t>(10 * (i + 1)));
    // The new expiry is written while the timer is still linked, so the list is out of order until
    // adjust_timer runs. With 0 moved to 35, it passes 20 and 30 and stops before 40, giving 1 2 0
    // 3.
    timers.clients[c.moved].timer->expire = c.expire;
    timers.list.adjust_timer(timers.clients[c.moved].timer);
    EXPECT_EQ(timers.Order(), c.order) << c.name;
  }
}

TEST(SortTimerLstTest, DeleteAndTickRemoveTimersAndFireOnlyTheDueOnes) {
  Timers timers(4);
  for (size_t i = 0; i < 4; i++) timers.Add(i, static_cast<int64_t>(10 * (i + 1)));
  timers.list.del_timer(timers.clients[1].timer);
  // Cleared by hand so that the record keeps no pointer to the deleted timer.
  timers.clients[1].timer = nullptr;
  timers.list.del_timer(nullptr);
  EXPECT_EQ(timers.Order(), (std::vector<size_t>{0, 2, 3}));

  // A timer is due when its expiry is at or below the given time: 10 and 30 fire, 40 stays.
  timers.list.tick(30);
  EXPECT_EQ(timers.Order(), (std::vector<size_t>{3}));
  EXPECT_EQ(timers.clients[0].sockfd, -2);
  EXPECT_EQ(timers.clients[2].sockfd, -2);
  EXPECT_EQ(timers.clients[3].sockfd, 3);
  EXPECT_EQ(timers.clients[0].timer, nullptr);
  EXPECT_EQ(timers.clients[2].timer, nullptr);
  timers.list.tick(39);
  EXPECT_EQ(timers.Order(), (std::vector<size_t>{3}));
}
