// Any answer the module may send (as the channel hands it over: at most 65,535 bytes,
// NUL-terminated) must be read without touching memory outside it, with results
// inside each query's range and out-texts written only on success.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "modem/answer.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

bool Hex(const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
    }
    return s[n] == '\0';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65535) size = 65535;
    // Exactly as large as the answer and its terminator, so an over-read is caught.
    std::vector<char> resp(data, data + size);
    resp.push_back('\0');

    char imei[16] = {};
    const int32_t r1 = modem::ParseIMEI(resp.data(), imei);
    Check(r1 == 15 ? Hex(imei, 15) : (r1 == -5 && imei[0] == '\0'));

    const int32_t r2 = modem::ParseCregState(resp.data());
    Check((r2 >= 0 && r2 <= 99) || r2 == -5 || r2 == -6 || r2 == -7);
    const int32_t r3 = modem::ParseRSSI(resp.data());
    Check((r3 >= 0 && r3 <= 99) || r3 == -5 || r3 == -6 || r3 == -7);
    const int32_t r4 = modem::ParseSimReady(resp.data());
    Check(r4 == 1 || r4 == -5);

    for (const char* tag : {"+ICCID:", "+QCCID:"}) {
        char iccid[21] = {};
        const int32_t r5 = modem::ParseICCID(resp.data(), tag, iccid);
        Check(r5 == 20 ? Hex(iccid, 20) : ((r5 == -5 || r5 == -6 || r5 == -7) && iccid[0] == '\0'));
    }
    return 0;
}
