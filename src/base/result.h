// The result of a host tool's operation that can fail: a value, or a sentence saying what
// went wrong, for the caller to print (with its own prefix) or to pass on.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace tobrin::base
{

// What went wrong, as a sentence that names the offending value.
struct Error {
    std::string message;
};

template <typename T> class [[nodiscard]] Result
{
  public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // The value; only when ok().
    const T &value() const & { return std::get<0>(state_); }
    T &value() & { return std::get<0>(state_); }
    T &&value() && { return std::get<0>(std::move(state_)); }
    const T &operator*() const & { return value(); }
    T &operator*() & { return value(); }
    const T *operator->() const { return &value(); }
    T *operator->() { return &value(); }

    // The sentence; only when !ok().
    const std::string &message() const { return std::get<1>(state_).message; }

    // The value moved to `to`, or the sentence passed on: for a step that fills one part of
    // something larger.
    template <typename U> Result<void> into(U &to) &&;

  private:
    std::variant<T, Error> state_;
};

// An operation that gives nothing back but success or a sentence.
template <> class [[nodiscard]] Result<void>
{
  public:
    Result() = default;
    Result(Error error) : failed_(true), message_(std::move(error.message)) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string &message() const { return message_; }

  private:
    bool failed_ = false;
    std::string message_;
};

template <typename T> template <typename U> Result<void> Result<T>::into(U &to) &&
{
    if (!ok())
        return Error{message()};
    to = std::move(*this).value();
    return {};
}

} // namespace tobrin::base
