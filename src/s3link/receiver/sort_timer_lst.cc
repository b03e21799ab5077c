#include "s3link/receiver/sort_timer_lst.h"

#include "s3link/receiver/http_conn.h"

void cb_func(client_data* user_data) {
  if (user_data && user_data->conn) user_data->conn->close_conn(true);
}

sort_timer_lst::~sort_timer_lst() {
  while (head_) {
    util_timer* next = head_->next;
    if (head_->user_data) head_->user_data->timer = nullptr;
    delete head_;
    head_ = next;
  }
  tail_ = nullptr;
}

util_timer* sort_timer_lst::add_timer(std::unique_ptr<util_timer> owned) {
  if (!owned) return nullptr;
  util_timer* timer = owned.release();
  timer->prev = timer->next = nullptr;
  if (!head_) {
    head_ = tail_ = timer;
  } else if (timer->expire < head_->expire) {
    timer->next = head_;
    head_->prev = timer;
    head_ = timer;
  } else {
    add_timer(timer, head_);
  }
  return timer;
}

void sort_timer_lst::add_timer(util_timer* timer, util_timer* lst_head) {
  // No timer expires later: it goes to the tail, where the walk would end.
  // Most do (each listed or moved 600 s from now), and the walk would cost
  // a step per open connection.
  if (tail_ && tail_ != timer && timer->expire >= tail_->expire) {
    tail_->next = timer;
    timer->prev = tail_;
    timer->next = nullptr;
    tail_ = timer;
    return;
  }
  util_timer* prev = lst_head;
  util_timer* tmp = prev->next;
  while (tmp) {
    if (timer->expire < tmp->expire) {
      prev->next = timer;
      timer->next = tmp;
      tmp->prev = timer;
      timer->prev = prev;
      return;
    }
    prev = tmp;
    tmp = tmp->next;
  }
  prev->next = timer;
  timer->prev = prev;
  timer->next = nullptr;
  tail_ = timer;
}

void sort_timer_lst::adjust_timer(util_timer* timer) {
  if (!timer) return;
  util_timer* tmp = timer->next;
  if (!tmp || timer->expire < tmp->expire) return;
  if (timer == head_) {
    head_ = head_->next;
    head_->prev = nullptr;
    timer->next = nullptr;
    add_timer(timer, head_);
    return;
  }
  // Everything before the old successor expires no later than the timer.
  timer->prev->next = timer->next;
  timer->next->prev = timer->prev;
  timer->prev = timer->next = nullptr;
  add_timer(timer, tmp);
}

void sort_timer_lst::unlink(util_timer* timer) {
  if (timer->prev) {
    timer->prev->next = timer->next;
  } else {
    head_ = timer->next;
  }
  if (timer->next) {
    timer->next->prev = timer->prev;
  } else {
    tail_ = timer->prev;
  }
  timer->prev = timer->next = nullptr;
}

void sort_timer_lst::del_timer(util_timer* timer) {
  if (!timer) return;
  unlink(timer);
  delete timer;
}

std::unique_ptr<util_timer> sort_timer_lst::take_timer(util_timer* timer) {
  if (!timer) return nullptr;
  unlink(timer);
  return std::unique_ptr<util_timer>(timer);
}

void sort_timer_lst::tick(int64_t now) {
  while (head_ && head_->expire <= now) {
    util_timer* timer = head_;
    unlink(timer);
    // Cleared first: the callback may look at its connection's timer.
    if (timer->user_data) timer->user_data->timer = nullptr;
    if (timer->cb_func) timer->cb_func(timer->user_data);
    delete timer;
  }
}
