#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <optional>
#include <utility>

// Wait-free single-producer single-consumer rings. Storage is fixed at construction; entries
// move in and out whole, so a pop never allocates and a moved-from entry owns nothing.
namespace velmiran::audio {

template <class T, std::size_t Capacity>
class SpscRing {
 public:
  // Producer side.
  bool try_push(T&& value) {
    const auto tail = tail_.load(std::memory_order_relaxed);
    if (tail - head_.load(std::memory_order_acquire) == Capacity) return false;
    slots_[tail % Capacity] = std::move(value);
    tail_.store(tail + 1, std::memory_order_release);
    return true;
  }
  bool full() const {
    return tail_.load(std::memory_order_relaxed) - head_.load(std::memory_order_acquire) ==
           Capacity;
  }

  // Consumer side.
  bool try_pop(T& value) {
    const auto head = head_.load(std::memory_order_relaxed);
    if (head == tail_.load(std::memory_order_acquire)) return false;
    value = std::move(slots_[head % Capacity]);
    head_.store(head + 1, std::memory_order_release);
    return true;
  }

 private:
  std::array<T, Capacity> slots_{};
  std::atomic<std::size_t> head_{0};
  std::atomic<std::size_t> tail_{0};
};

// Capacity one, for values that are not default-constructible.
template <class T>
class SpscSlot {
 public:
  bool holds() const { return full_.load(std::memory_order_acquire); }

  // Producer side.
  bool try_push(T&& value) {
    if (holds()) return false;
    item_.emplace(std::move(value));
    full_.store(true, std::memory_order_release);
    return true;
  }

  // Consumer side: moves the value into `into` (which must be empty).
  bool try_pop(std::optional<T>& into) {
    if (!holds()) return false;
    into.emplace(std::move(*item_));
    item_.reset();  // a moved-from value: frees nothing
    full_.store(false, std::memory_order_release);
    return true;
  }

 private:
  std::optional<T> item_;
  std::atomic<bool> full_{false};
};

}  // namespace velmiran::audio
