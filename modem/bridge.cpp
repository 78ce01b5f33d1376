/*
 * Turns each driver function's integer code into a value or an error naming the function and code.
 * Success differs by helper: zero for init and status calls, the expected count for text calls,
 * and any non-negative code for value and flag calls.
 */
#include "modem/bridge.h"

namespace modem {

baseapp::Error DriverError(const char* function, int32_t code) {
    return baseapp::Error("an error occurred while calling the C." + std::string(function) + "() function(" +
                          std::to_string(code) + ")");
}

InitResult BridgeComInit(int32_t (*fn)(), const char* name) {
    const int32_t code = fn();
    // The code stays in the result even on failure, so the caller can act on it.
    if (code == 0) return {0, {}};
    return {code, std::unexpected(DriverError(name, code))};
}

baseapp::Status BridgeStatus(int32_t (*fn)(), const char* name) {
    const int32_t code = fn();
    if (code == 0) return {};
    return std::unexpected(DriverError(name, code));
}

baseapp::Result<std::string> BridgeText(int32_t (*fn)(char*), const char* name, int32_t expected) {
    char buf[32] = {};  // 16 or 21 bytes are used
    // The zero fill keeps the driver's text NUL-terminated for std::string.
    const int32_t code = fn(buf);
    if (code != expected) return std::unexpected(DriverError(name, code));
    return std::string(buf);
}

baseapp::Result<int32_t> BridgeValue(int32_t (*fn)(), const char* name) {
    const int32_t code = fn();
    if (code < 0) return std::unexpected(DriverError(name, code));
    return code;
}

baseapp::Result<std::string> BridgeValueText(int32_t (*fn)(), const char* name) {
    const int32_t code = fn();
    if (code < 0) return std::unexpected(DriverError(name, code));
    return std::to_string(code);
}

baseapp::Result<bool> BridgeFlag(int32_t (*fn)(), const char* name) {
    const int32_t code = fn();
    if (code < 0) return std::unexpected(DriverError(name, code));
    // Only 1 is true; 0 or any other non-negative code is false.
    return code == 1;
}

}  // namespace modem
