// Error values of the service layer: a message and an optional cause.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace baseapp {

class Error final {
public:
    Error() = default;
    explicit Error(std::string message) : message_(std::move(message)) {}

    // "context: cause" -- what wrapping with "%w" produces.
    static Error Wrap(const std::string& context, const Error& cause) {
        Error e(context + cause.message_);
        e.cause_ = std::make_shared<Error>(cause);
        return e;
    }

    const std::string& Message() const { return message_; }
    const Error* Cause() const { return cause_.get(); }

private:
    std::string message_;
    std::shared_ptr<const Error> cause_;
};

// Success, or an error.
using Status = std::expected<void, Error>;

template <typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(std::string message) {
    return std::unexpected<Error>(Error(std::move(message)));
}

}  // namespace baseapp
