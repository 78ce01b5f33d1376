// A model table for channel tests and benchmarks: the Air720U's texts without a
// set-up step, under a name of its own so its records are told apart.
#pragma once

#include "modem/model.h"

namespace modemtest {

inline const modem::ModelTable kTestModel = {
    .tag = "Test",
    .modelText = "Air72",
    .setup = nullptr,
    .setupCount = 0,
    .iccidCmd = "AT+ICCID",
    .iccidTag = "+ICCID:",
    .source = "test_drv.cpp",
};

}  // namespace modemtest
