// An AtChannel opened straight onto a fake module's terminal (no /dev link needed).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "common/driver_log_capture.h"
#include "fakes/fake_modem.h"
#include "modem/at_channel.h"
#include "modem/model.h"
#include "modem/module.h"
#include "modem/test_model.h"

namespace modemtest {


struct Sent {
    int32_t result;
    std::string resp;
    double ms;                                    // how long the send took
    std::chrono::steady_clock::time_point began;  // just before the send
};

class ChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        testlog::Clear();
        Open();
    }
    void TearDown() override { modem::ComExit(ch); }

    // Opens the channel onto the fake's terminal, as the driver's start does.
    void Open() {
        ch.cmdLock = sw_mutex_create();
        ch.port = serial_open(fm.SlavePath().c_str(), 115200, "none", modem::ComRecvCallback,
                              modem::ComRecvCallback, &ch);
        ASSERT_NE(ch.port, nullptr);
    }

    Sent Send(const std::string& cmd) {
        auto rec = std::make_unique<modem::AtCmdRecord>();  // zero-filled
        std::snprintf(rec->cmd, sizeof rec->cmd, "%s", cmd.c_str());
        rec->cmdLen = static_cast<int32_t>(cmd.size());
        auto t0 = std::chrono::steady_clock::now();
        int32_t r = modem::SendCmdAndWait(ch, rec.get());
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_EQ(r, rec->result);
        std::string resp = r > 0 ? std::string(rec->resp, static_cast<size_t>(r)) : std::string(rec->resp);
        return {r, resp, ms, t0};
    }

    fakes::FakeModem fm{fakes::ModemModel::Air720U};
    modem::AtChannel ch{&kTestModel};
};

}  // namespace modemtest
