#include "modem/bridge.h"

#include <cstdio>

namespace modem {

baseapp::Error DriverError(const char* format, int32_t code) {
    char text[160];
    std::snprintf(text, sizeof text, format, static_cast<int>(code));
    return baseapp::Error(text);
}

InitResult BridgeComInit(int32_t (*fn)(), const char* format) {
    const int32_t code = fn();
    if (code == 0) return {0, {}};
    return {code, std::unexpected(DriverError(format, code))};
}

baseapp::Status BridgeStatus(int32_t (*fn)(), const char* format) {
    const int32_t code = fn();
    if (code == 0) return {};
    return std::unexpected(DriverError(format, code));
}

baseapp::Result<std::string> BridgeText(int32_t (*fn)(char*), const char* format, int32_t expected) {
    char buf[32] = {};  // 16 or 21 bytes are used
    const int32_t code = fn(buf);
    if (code != expected) return std::unexpected(DriverError(format, code));
    return std::string(buf);
}

baseapp::Result<int32_t> BridgeValue(int32_t (*fn)(), const char* format) {
    const int32_t code = fn();
    if (code < 0) return std::unexpected(DriverError(format, code));
    return code;
}

baseapp::Result<std::string> BridgeValueText(int32_t (*fn)(), const char* format) {
    const int32_t code = fn();
    if (code < 0) return std::unexpected(DriverError(format, code));
    return std::to_string(code);
}

baseapp::Result<bool> BridgeFlag(int32_t (*fn)(), const char* format) {
    const int32_t code = fn();
    if (code < 0) return std::unexpected(DriverError(format, code));
    return code == 1;
}

}  // namespace modem
