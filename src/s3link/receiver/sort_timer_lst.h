// The idle timers of the HTTP receiver's connections.
//
// client_data: what the receiver keeps of one connection beside its
// http_conn slot (peer address, descriptor, the slot itself and its timer).
//
// util_timer: one connection's expiry, in seconds since the epoch, and the
// callback that closes the connection when the expiry has passed.
//
// sort_timer_lst: a doubly linked list of util_timer sorted by expiry,
// ascending; timers of equal expiry keep their order of insertion. The list
// owns its timers: it deletes them when they are removed, when they fire and
// when the list is destroyed.
//
// Threading: one thread (the receiver's loop) uses a list and its timers.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <memory>

class http_conn;
struct util_timer;

struct client_data {
  sockaddr_in6 address{};
  int sockfd = -1;
  // The connection slot of the same descriptor; set when a connection first
  // uses the slot.
  http_conn* conn = nullptr;
  // Null while the connection has no timer listed.
  util_timer* timer = nullptr;
};

struct util_timer {
  int64_t expire = 0;
  void (*cb_func)(client_data*) = nullptr;
  client_data* user_data = nullptr;
  util_timer* prev = nullptr;
  util_timer* next = nullptr;
};

// Closes the connection of `user_data` (through its slot).
void cb_func(client_data* user_data);

class sort_timer_lst {
 public:
  sort_timer_lst() = default;
  ~sort_timer_lst();
  sort_timer_lst(const sort_timer_lst&) = delete;
  sort_timer_lst& operator=(const sort_timer_lst&) = delete;

  // Lists `timer` by its expiry and answers it (owned by the list from now
  // on); null is ignored and answers null.
  util_timer* add_timer(std::unique_ptr<util_timer> timer);
  // Repositions a listed timer whose expiry has grown. Null is ignored.
  void adjust_timer(util_timer* timer);
  // Unlinks and deletes a listed timer. Null is ignored.
  void del_timer(util_timer* timer);
  // Unlinks a listed timer and hands it back (null for null), for a later
  // add_timer of the same object.
  std::unique_ptr<util_timer> take_timer(util_timer* timer);
  // Fires, in order, every timer whose expiry is not later than `now`: its
  // callback runs with its client data, whose timer pointer is cleared, and
  // the timer is deleted.
  void tick(int64_t now);

  util_timer* head() const { return head_; }
  util_timer* tail() const { return tail_; }

 private:
  // Inserts `timer` after `lst_head`, before the first timer that expires
  // later than it, or at the tail.
  void add_timer(util_timer* timer, util_timer* lst_head);
  void unlink(util_timer* timer);

  util_timer* head_ = nullptr;
  util_timer* tail_ = nullptr;
};
