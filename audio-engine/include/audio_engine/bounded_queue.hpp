#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

// A bounded many-producer single-consumer queue for the engine's control threads (never the
// real-time side). Closed for producers when the consumer is gone, and for the consumer when
// every producer is gone.
namespace velmiran::audio {

template <class T>
class BoundedQueue {
 public:
  explicit BoundedQueue(std::size_t capacity) : capacity_(capacity) {}

  // False when full or the consumer is gone; `item` is then left as it was.
  bool try_push(T& item) {
    {
      std::lock_guard lock(mutex_);
      if (consumer_gone_ || items_.size() >= capacity_) return false;
      items_.push_back(std::move(item));
    }
    changed_.notify_all();
    return true;
  }
  // Waits for room; false when the consumer is gone.
  bool push(T& item) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return consumer_gone_ || items_.size() < capacity_; });
      if (consumer_gone_) return false;
      items_.push_back(std::move(item));
    }
    changed_.notify_all();
    return true;
  }

  enum class Pop { item, timeout, closed };
  Pop pop_for(std::optional<T>& into, std::chrono::nanoseconds wait) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, wait, [&] { return !items_.empty() || producers_gone_; })) {
      return Pop::timeout;
    }
    if (items_.empty()) return Pop::closed;
    into.emplace(std::move(items_.front()));
    items_.pop_front();
    lock.unlock();
    changed_.notify_all();
    return Pop::item;
  }

  void close_producers() {
    {
      std::lock_guard lock(mutex_);
      producers_gone_ = true;
    }
    changed_.notify_all();
  }
  // Drops what is still queued (their reply channels close) and refuses later pushes.
  void close_consumer() {
    std::deque<T> dropped;
    {
      std::lock_guard lock(mutex_);
      consumer_gone_ = true;
      dropped.swap(items_);
    }
    changed_.notify_all();
  }

 private:
  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<T> items_;  // under mutex_
  bool producers_gone_ = false;
  bool consumer_gone_ = false;
};

// Held by every producer handle through a shared pointer: the last one closes the queue for the
// consumer.
template <class T>
struct QueueProducers {
  std::shared_ptr<BoundedQueue<T>> queue;
  ~QueueProducers() {
    if (queue) queue->close_producers();
  }
};

}  // namespace velmiran::audio
