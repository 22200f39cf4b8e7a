#pragma once

#include <string>
#include <utility>
#include <variant>

namespace shell::secret_store {

// A failed operation as the page receives it: the user's French text.
struct Failure {
  std::string text;
};

// The value of an operation that answers nothing.
struct Nothing {};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : outcome_(std::in_place_index<0>, std::move(value)) {}            // NOLINT
  Result(Failure failure) : outcome_(std::in_place_index<1>, std::move(failure)) {}  // NOLINT

  bool ok() const { return outcome_.index() == 0; }
  T& value() { return std::get<0>(outcome_); }
  const T& value() const { return std::get<0>(outcome_); }
  const Failure& failure() const { return std::get<1>(outcome_); }

 private:
  std::variant<T, Failure> outcome_;
};

}  // namespace shell::secret_store
