#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

// The program's one result type (as `Result<T>` in each layer), shared by the core, the shell and
// the audio engine: a value, or the error that kept it from being made. Each layer names its error
// kind: the commands answer the page's `CommandError`, the audio engine its own `AudioError` (it
// knows nothing of the page).
namespace velmiran {

// The value of an operation that answers nothing (null for the page).
struct Nothing {};

template <class T, class Error>
class [[nodiscard]] BasicResult {
 public:
  BasicResult(T value) : outcome_(std::in_place_index<0>, std::move(value)) {}      // NOLINT
  BasicResult(Error error) : outcome_(std::in_place_index<1>, std::move(error)) {}  // NOLINT
  // An error kind made from a text takes texts as errors, except in results that are texts:
  // those name their errors explicitly.
  BasicResult(const char* text) requires(!std::is_same_v<T, std::string> &&
                                         std::is_constructible_v<Error, std::string>)  // NOLINT
      : BasicResult(Error(text)) {}
  BasicResult(std::string text) requires(!std::is_same_v<T, std::string> &&
                                         std::is_constructible_v<Error, std::string>)  // NOLINT
      : BasicResult(Error(std::move(text))) {}

  bool ok() const { return outcome_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(outcome_); }
  const T& value() const& { return std::get<0>(outcome_); }
  T&& value() && { return std::get<0>(std::move(outcome_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const Error& error() const { return std::get<1>(outcome_); }

  bool operator==(const BasicResult&) const = default;

 private:
  std::variant<T, Error> outcome_;
};

}  // namespace velmiran
