// Typed failures of the core. Every fallible core operation returns either a
// value or an Error; nothing in the core throws across a module boundary.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace tq {

enum class ErrorCode {
  kNoSuchFile,         // a file or folder that must exist does not
  kDuplicateVersion,   // two price tables have one version
  kUnsupportedSchema,  // a ledger of a schema version this one cannot read
  kWriteFailed,        // a file could not be created or written
  kPosix,              // a system call failed; `posixErrno` says which way
  kDecoding,           // JSON that does not have the expected form
  kMissingResource,    // the price tables cannot be found at all
};

struct Error {
  ErrorCode code = ErrorCode::kDecoding;
  // For the person who reads it, in one of two forms: a failure of one file
  // or call is a lower-case fragment naming what failed and why ("cannot
  // lock X: reason"); a failure the store hands to the user whole is a
  // sentence that names what the user asked for and gives the fragment as
  // its cause ("The ledger X is not readable: cannot …").
  std::string message;
  int posixErrno = 0;

  static Error decoding(std::string message) { return {ErrorCode::kDecoding, std::move(message), 0}; }
  static Error posix(int err, std::string message) { return {ErrorCode::kPosix, std::move(message), err}; }
};

// Either a T or an Error. Kept minimal: check ok(), then take value() or error().
template <class T>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : state_(std::move(value)) {}
  Expected(Error error) : state_(std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

// For operations that produce nothing but may fail.
struct Done {};
using Status = Expected<Done>;
inline Status okStatus() { return Done{}; }

}  // namespace tq
