// Error values of the core. Core operations never throw for a caller's mistake; they return a
// Result that holds either the value or an Error that the binding turns into an exception.
#pragma once

#include <source_location>
#include <string>
#include <utility>
#include <variant>

namespace wayform {

// What kind of mistake an error reports; the binding maps each kind to one exception type.
enum class ErrorKind {
    kTypeMismatch,  // the caller passed something of the wrong kind or shape
    kInvalidValue,  // a value of the right kind that the operation cannot use
    kOutOfRange,    // an index beyond the data it addresses
    kOutOfMemory,   // a result that cannot be held in memory, refused before allocating
    kInternal,      // an internal consistency check failed: a bug, not the caller's fault
};

struct Error {
    ErrorKind kind;
    std::string message;
    std::source_location where = std::source_location::current();
};

// Either a value of type T or an Error.
template <typename T>
class Result {
public:
    Result(T value) : state_(std::move(value)) {}
    Result(Error error) : state_(std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    T& value() { return std::get<0>(state_); }
    const T& value() const { return std::get<0>(state_); }
    const Error& error() const { return std::get<1>(state_); }

private:
    std::variant<T, Error> state_;
};

}  // namespace wayform
