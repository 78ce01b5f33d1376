// The modem facade of the network manager on the simulated board: which model it
// finds (the fake module's model in BOARD_MODEM_MODEL, or through BOARD_MODEM_SCRIPT a
// module of another model or one that answers no model), the IMEI it hands on, and the two exported status
// queries. Sandbox: --board gpio --board modem.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "common/app_log.h"
#include "netmgrd/netmgrd.h"
#include "netmgrd/rtu_status.h"

namespace {

std::string Env(const char* name) {
    const char* v = getenv(name);
    return v ? v : "";
}

// Before any cycle both queries answer 0; the flags are independent words.
TEST(StatusQueries, AnswerTheFlagsAsOneOrZero) {
    EXPECT_EQ(RTU_IsInetAvailable(), 0);
    EXPECT_EQ(RTU_IsSyncedNtpTime(), 0);
    netmgrd::inetAvailable.Store(true);
    netmgrd::ntpSynced.Store(true);
    EXPECT_EQ(RTU_IsInetAvailable(), 1);
    EXPECT_EQ(RTU_IsSyncedNtpTime(), 1);
    EXPECT_TRUE(netmgrd::IsInetAvailable());
    // Offline after the clock was set: the clock flag stays.
    netmgrd::inetAvailable.Store(false);
    EXPECT_EQ(RTU_IsInetAvailable(), 0);
    EXPECT_EQ(RTU_IsSyncedNtpTime(), 1);
    netmgrd::ntpSynced.Store(false);
    EXPECT_EQ(RTU_IsSyncedNtpTime(), 0);
    EXPECT_FALSE(netmgrd::IsSyncedNtpTime());
    // Any thread may ask.
    int32_t fromThread = -1;
    std::thread([&] { fromThread = RTU_IsInetAvailable(); }).join();
    EXPECT_EQ(fromThread, 0);
}

TEST(ModemType, TextsOfEachValue) {
    EXPECT_STREQ(netmgrd::String(netmgrd::ModemTypeUnknown), "未知");
    EXPECT_STREQ(netmgrd::String(netmgrd::ModemTypeAir720U), "合宙");
    EXPECT_STREQ(netmgrd::String(netmgrd::ModemTypeEC200U), "移远");
    EXPECT_STREQ(netmgrd::String(static_cast<netmgrd::ModemType>(3)), "未知");
    EXPECT_STREQ(netmgrd::String(static_cast<netmgrd::ModemType>(-1)), "未知");
}

TEST(ModemFacade, FindsTheFittedModelOrNone) {
    ASSERT_FALSE(Env("BOARD_MODEM_EVENTS").empty()) << "run inside sandbox-run --board gpio --board modem";
    applog::Start();
    EXPECT_EQ(netmgrd::curModemType, netmgrd::ModemTypeUnknown);
    EXPECT_EQ(netmgrd::GetIMEI(), "未知的调制解调器类型");
    const std::string fitted = Env("FACADE_EXPECT");  // air720u, ec200u, none or no-model-answer
    const bool found = netmgrd::ModemInit();
    if (fitted == "none" || fitted == "no-model-answer") {
        EXPECT_FALSE(found);
        EXPECT_EQ(netmgrd::curModemType, netmgrd::ModemTypeUnknown);
        EXPECT_EQ(netmgrd::GetIMEI(), "未知的调制解调器类型");
        // Whatever the drivers said, the start does not end without a reason: the
        // facade's own record comes last.
        const auto errs = applog::Find("", "error");
        ASSERT_FALSE(errs.empty()) << applog::Dump();
        EXPECT_TRUE(errs.back().message.ends_with("[NetworkManager] 错误: 未知的调制解调器类型!!"))
            << applog::Dump();
        // Neither a third model nor a model read answered without OK is a driver's
        // failure: both drivers refuse the module without a record of their own.
        EXPECT_EQ(errs.size(), 1u) << applog::Dump();
        netmgrd::ModemExit();
        EXPECT_EQ(netmgrd::GetIMEI(), "未知的调制解调器类型");
        return;
    }
    ASSERT_TRUE(found) << applog::Dump();
    if (fitted == "ec200u") {
        // The Air720U driver was tried first and refused without a line of its own.
        EXPECT_EQ(netmgrd::curModemType, netmgrd::ModemTypeEC200U);
        EXPECT_STREQ(netmgrd::String(netmgrd::curModemType), "移远");
        EXPECT_TRUE(applog::Find("[Air720U] 错误").empty()) << applog::Dump();
    } else {
        EXPECT_EQ(netmgrd::curModemType, netmgrd::ModemTypeAir720U);
        EXPECT_STREQ(netmgrd::String(netmgrd::curModemType), "合宙");
        EXPECT_TRUE(applog::Find("[EC200U]").empty()) << "the EC200U driver is not tried";
    }
    EXPECT_EQ(netmgrd::GetIMEI(), "866123456789012");
    netmgrd::ModemExit();
    EXPECT_EQ(netmgrd::GetIMEI(), "");  // the driver is closed; the model stays
    EXPECT_NE(netmgrd::curModemType, netmgrd::ModemTypeUnknown);
}

}  // namespace
