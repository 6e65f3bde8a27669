#pragma once
#include <cstdarg>
#include <optional>
#include <string>
#include <utility>

#include "core/format_text.h"

namespace core {

// Why something could not be done, in words that carry the values that
// tell the case (the atom, its size, the file), as a failure line needs them.
class Why {
 public:
  Why() = default;
  explicit Why(std::string text) : text_(std::move(text)) {}
  // printf-style: Why::Of("%s atom of %llu bytes in %s", ...).
  static Why Of(const char* format, ...) __attribute__((format(printf, 1, 2))) {
    va_list args;
    va_start(args, format);
    Why why(FormatText(511, format, args));
    va_end(args);
    return why;
  }
  const std::string& text() const { return text_; }
  const char* c_str() const { return text_.c_str(); }
  bool empty() const { return text_.empty(); }

 private:
  std::string text_;
};

// A value, or why there is none.
template <class T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: a value is a result
  Result(Why why) : why_(std::move(why)) {}       // NOLINT: so is a refusal
  explicit operator bool() const { return value_.has_value(); }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  const Why& why() const { return why_; }

 private:
  std::optional<T> value_;
  Why why_;
};

// Done, or why not.
class Outcome {
 public:
  Outcome() = default;
  Outcome(Why why) : why_(std::move(why)), failed_(true) {}  // NOLINT: a refusal is an outcome
  explicit operator bool() const { return !failed_; }
  const Why& why() const { return why_; }

 private:
  Why why_;
  bool failed_ = false;
};

}  // namespace core
