/*
 * Turns the driver's integer results into Status values: 0 is success, and any other code becomes
 * an error whose text names the function and the code.
 */
#include "air530z/bridge.h"

#include <cstdio>
#include <string>

#include "air530z/air530z_driver.h"

namespace air530z {

namespace {

// The text is formatted into a 128-byte buffer; snprintf truncates anything longer, so the message
// stays bounded.
baseapp::Status CallError(const char* format, int code) {
    char text[128];
    std::snprintf(text, sizeof text, format, code);
    return baseapp::Fail(text);
}

}  // namespace

CallResult air530Z_ComInit() {
    const int code = Air530Z_ComInit();
    if (code == 0) return {};
    return {code, CallError("an error occurred while calling the C.Air530Z_ComInit function(%d)", code)};
}

baseapp::Status air530Z_ComExit() {
    const int code = Air530Z_ComExit();
    if (code == 0) return {};
    return CallError("an error occurred while calling the C.Air530Z_ComExit function(%d)", code);
}

}  // namespace air530z
