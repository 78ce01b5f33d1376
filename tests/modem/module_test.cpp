// The Air720U and EC200U drivers and bridges against the fake module behind
// /dev/ttyUSB0 (sandbox with the "dev" board piece): start-up of each model against
// each fake, failure codes, the line scanner's table, and the bridges' texts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "air720u/air720u_drv.h"
#include "air720u/bridge.h"
#include "common/driver_log_capture.h"
#include "common/late.h"
#include "ec200u/bridge.h"
#include "ec200u/ec200u_drv.h"
#include "fakes/fake_modem.h"

namespace {

using fakes::Answer;
using fakes::ModemModel;
using fakes::OkWith;
using Ms = std::chrono::duration<double, std::milli>;

constexpr char kDevice[] = "/dev/ttyUSB0";

// The model's exported functions, so one table of cases serves both drivers.
struct Driver {
    const char* tag;
    int32_t (*comInit)();
    int32_t (*comExit)();
    int32_t (*getIMEI)(char*);
    int32_t (*getCregState)();
    int32_t (*getRSSIFromCSQ)();
    int32_t (*isSimCardReady)();
    int32_t (*getSimICCID)(char*);
    const char* iccidCmd;
    const char* iccidTag;
};

const Driver kAir720U = {"Air720U",
                         Air720U_ComInit,
                         Air720U_ComExit,
                         Air720U_GetIMEI,
                         Air720U_GetCregState,
                         Air720U_GetRSSIFromCSQ,
                         Air720U_IsSimCardReady,
                         Air720U_GetSimICCID,
                         "AT+ICCID",
                         "+ICCID:"};
const Driver kEC200U = {"EC200U",
                        EC200U_ComInit,
                        EC200U_ComExit,
                        EC200U_GetIMEI,
                        EC200U_GetCregState,
                        EC200U_GetRSSIFromCSQ,
                        EC200U_IsSimCardReady,
                        EC200U_GetSimICCID,
                        "AT+QCCID",
                        "+QCCID:"};

class ModemOnTtyUSB0 : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_STREQ(getenv("BOARD_DEV_OVERLAY"), "1") << "run inside sandbox-run --board dev";
        testlog::Clear();
    }
    void TearDown() override {
        Air720U_ComExit();
        EC200U_ComExit();
        fm.reset();
        unlink(kDevice);
    }
    fakes::FakeModem& Plug(ModemModel model) {
        fm = std::make_unique<fakes::FakeModem>(model);
        unlink(kDevice);
        EXPECT_EQ(symlink(fm->SlavePath().c_str(), kDevice), 0);
        return *fm;
    }
    std::vector<testlog::Record> Errors() { return testlog::Find("", "error"); }

    std::unique_ptr<fakes::FakeModem> fm;
};

TEST_F(ModemOnTtyUSB0, Air720UStartsAndAnswersThroughTheBridges) {
    auto& m = Plug(ModemModel::Air720U);
    auto init = air720u::air720U_ComInit();
    ASSERT_TRUE(init.ok()) << init.status.error().Message();
    EXPECT_EQ(init.code, 0);
    EXPECT_EQ(m.Commands(), (std::vector<std::string>{"ATE0", "AT+CGMM"}));
    EXPECT_EQ(air720u::air720U_GetIMEI().value_or("?"), "866123456789012");
    EXPECT_EQ(air720u::air720U_GetCregState().value_or(-100), 1);
    EXPECT_EQ(air720u::air720U_GetRSSIFromCSQ().value_or("?"), "23");
    EXPECT_EQ(air720u::air720U_IsSimCardReady().value_or(false), true);
    EXPECT_EQ(air720u::air720U_GetSimICCID().value_or("?"), "89860321045710123456");
    EXPECT_EQ(m.Commands().back(), "AT+ICCID");
    EXPECT_TRUE(air720u::air720U_ComExit().has_value());
    EXPECT_TRUE(Errors().empty());
}

// Between the two USB network commands lie, as the module sees them, the first one's
// answer, its 50 ms quiet time, the 2000 ms pause and the 10 ms before the next write:
// never less from the answer's write to the module's read of the next command; not
// much more in the quickest of a few starts.
TEST_F(ModemOnTtyUSB0, EC200USetsUpUsbNetworkWithThePauseBetween) {
    constexpr double kBetween = 50.0 + 2000.0 + 10.0;
    auto& m = Plug(ModemModel::EC200U);
    m.RecordWrites();
    const double quickest = testutil::QuickestWithin(3, kBetween + 150.0, [&] {
        m.ClearCommands();
        const size_t before = m.Writes().size();
        auto init = ec200u::ec200U_ComInit();
        EXPECT_TRUE(init.ok()) << init.status.error().Message();
        EXPECT_EQ(m.Commands(), (std::vector<std::string>{"ATE0", "AT+CGMM", "AT+QCFG=\"usbnet\",1",
                                                          "AT+qnetdevctl=1,1,1"}));
        const auto received = m.CommandTimes();
        const auto w = m.Writes();  // each answer in one write
        ec200u::ec200U_ComExit();
        if (received.size() != 4 || w.size() != before + 4) {
            ADD_FAILURE() << "a command or an answer too many or missing";
            return 1e9;
        }
        const auto& answer = w[before + 2];  // to "AT+QCFG=\"usbnet\",1"
        // The quiet time counts whole milliseconds: 1 ms of it may be missing.
        EXPECT_GE(Ms(received[3] - answer.begin).count(), kBetween - 1.0);
        return Ms(received[3] - answer.end).count();
    });
    std::printf("[ FIGURE ] EC200U set-up answer to the next command: %.1f ms (quickest)\n", quickest);
    EXPECT_LE(quickest, kBetween + 150.0);
    ASSERT_EQ(EC200U_ComInit(), 0);
    EXPECT_EQ(ec200u::ec200U_GetSimICCID().value_or("?"), "89860321045710654321");
    EXPECT_EQ(m.Commands().back(), "AT+QCCID");
    EXPECT_EQ(ec200u::ec200U_GetRSSIFromCSQ().value_or("?"), "23");
}

TEST_F(ModemOnTtyUSB0, EachDriverRefusesTheOtherModelSilently) {
    struct Case {
        const Driver* driver;
        ModemModel fake;
    };
    for (const Case& c : {Case{&kAir720U, ModemModel::EC200U}, Case{&kEC200U, ModemModel::Air720U}}) {
        SCOPED_TRACE(c.driver->tag);
        testlog::Clear();
        auto& m = Plug(c.fake);
        EXPECT_EQ(c.driver->comInit(), -99);
        EXPECT_EQ(m.Commands(), (std::vector<std::string>{"ATE0", "AT+CGMM"}));
        EXPECT_TRUE(Errors().empty());
        // The channel is closed: the device is free for the next opener.
        int fd = open(kDevice, O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
        close(fd);
    }
    // And the right driver takes the module afterwards.
    EXPECT_EQ(Air720U_ComInit(), 0);
    Air720U_ComExit();
    auto bridged = ec200u::ec200U_ComInit();
    EXPECT_EQ(bridged.code, -99);
    ASSERT_FALSE(bridged.ok());
    EXPECT_EQ(bridged.status.error().Message(),
              "an error occurred while calling the C.EC200U_ComInit() function(-99)");
}

TEST_F(ModemOnTtyUSB0, MissingOrHeldDeviceFailsWithOneLine) {
    unlink(kDevice);
    auto init = air720u::air720U_ComInit();
    EXPECT_EQ(init.code, -1);
    ASSERT_FALSE(init.ok());
    EXPECT_EQ(init.status.error().Message(),
              "an error occurred while calling the C.Air720U_ComInit() function(-1)");
    auto errs = Errors();
    ASSERT_EQ(errs.size(), 1u);
    EXPECT_EQ(errs[0].message, "[Air720U] failed to open the \"/dev/ttyUSB0:115200(none parity)\" device!!");

    Plug(ModemModel::EC200U);
    int holder = open(kDevice, O_RDWR | O_NOCTTY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    testlog::Clear();
    EXPECT_EQ(EC200U_ComInit(), -1);
    EXPECT_EQ(testlog::Find("[EC200U] failed to open the", "error").size(), 1u);
    close(holder);
    EXPECT_EQ(EC200U_ComInit(), 0);
}

struct InitFailure {
    const Driver* driver;
    ModemModel fake;
    const char* cmd;
    std::string reply;
    int32_t code;
    const char* log;  // nullptr: no error line
};

TEST_F(ModemOnTtyUSB0, StartUpStepFailuresGiveTheirCodes) {
    const InitFailure cases[] = {
        {&kAir720U, ModemModel::Air720U, "ATE0", fakes::kError, 9 - 2,
         "[Air720U] failed to close echo mode!!"},
        {&kEC200U, ModemModel::EC200U, "ATE0", "\r\nERROR\r\n\r\n", 11 - 2,
         "[EC200U] failed to close echo mode!!"},
        // The model read answered without OK: another driver's turn, without a record.
        {&kAir720U, ModemModel::Air720U, "AT+CGMM", fakes::kError, -99, nullptr},
        {&kEC200U, ModemModel::EC200U, "AT+CGMM", "\r\n+CME ERROR: 10\r\n\r\n", -99, nullptr},
        {&kEC200U, ModemModel::EC200U, "AT+QCFG=\"usbnet\",1", fakes::kError, 9 - 3,
         "[EC200U] failed to configure USB network mode!!"},
        {&kEC200U, ModemModel::EC200U, "AT+qnetdevctl=1,1,1", fakes::kError, 9 - 4,
         "[EC200U] failed to activate USB network mode!!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.driver->tag) + " " + c.cmd);
        testlog::Clear();
        auto& m = Plug(c.fake);
        m.SetReply(c.cmd, Answer(c.reply));
        EXPECT_EQ(c.driver->comInit(), c.code);
        auto errs = Errors();
        if (c.log == nullptr) {
            EXPECT_TRUE(errs.empty());
        } else {
            ASSERT_EQ(errs.size(), 1u);
            EXPECT_EQ(errs[0].message, c.log);
        }
        EXPECT_EQ(m.Commands().back(), c.cmd);  // nothing sent after the failing step
        // Closed on failure: a new start works once the module answers again.
        m.SetReply(c.cmd, fakes::FakeModem::Dialogue(c.fake).at(c.cmd));
        EXPECT_EQ(c.driver->comInit(), 0);
        c.driver->comExit();
    }
}

// A start against a module that stays silent, watched: one that has not ended after
// three budgets (a wait or a retry loop that lost its limit would never end) fails the
// test there and ends the program, as the start cannot be called off.
int32_t StartWatched(int32_t (*start)(), const fakes::FakeModem& m) {
    constexpr auto kDeadline = std::chrono::milliseconds(3 * 9000);
    auto result = std::make_shared<std::promise<int32_t>>();
    std::future<int32_t> done = result->get_future();
    std::thread([result, start] { result->set_value(start()); }).detach();
    if (done.wait_for(kDeadline) != std::future_status::ready) {
        ADD_FAILURE() << "the start has not ended after " << kDeadline.count() << " ms; the module got "
                      << testing::PrintToString(m.Commands());
        std::fflush(stdout);
        std::_Exit(1);
    }
    return done.get();
}

// A module that stays silent: the step waits out the channel's 9000 ms budget once, and
// the start ends there: one command, no second try (run as its own ctest entry). A retry
// that sends the command again shows in the module's list of commands; one that waits
// again without sending costs a whole budget more, which the upper bound catches (and
// nothing less: the budget's own length is held by the channel's tests, in the quickest
// of a few commands; here a loaded two-core machine under the emulator has made one
// start last 13 s).
TEST_F(ModemOnTtyUSB0, SilentModuleGivesTheTimeOutCodes) {
    constexpr double kBudget = 9000.0, kWithARetry = 2 * kBudget;
    auto& m = Plug(ModemModel::Air720U);
    m.SetReply("ATE0", fakes::Silence());
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(StartWatched(Air720U_ComInit, m), -1 - 2);
    double ms = Ms(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(m.Commands(), std::vector<std::string>{"ATE0"});
    EXPECT_GE(ms, kBudget);
    EXPECT_LT(ms, kWithARetry);
    EXPECT_EQ(testlog::Find("[Air720U] failed to close echo mode!!", "error").size(), 1u);

    m.ClearCommands();
    m.SetReply("ATE0", Answer(fakes::kOk));
    m.SetReply("AT+CGMM", fakes::Silence());
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(StartWatched(Air720U_ComInit, m), -99);
    ms = Ms(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(m.Commands(), (std::vector<std::string>{"ATE0", "AT+CGMM"}));
    EXPECT_GE(ms, 10.0 + 50.0 + 10.0 + kBudget);  // echo off answered, then the budget
    EXPECT_LT(ms, kWithARetry);
    auto errs = testlog::Find("failed to get module model", "error");
    ASSERT_EQ(errs.size(), 1u);
    EXPECT_EQ(errs[0].message, "[Air720U] failed to get module model(-1)!!");
    // The channel is closed: the port is free, and nothing more was sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(m.Commands().size(), 2u);
}

enum class Query { IMEI, CREG, CSQ, CPIN, ICCID };

struct ScanCase {
    const char* name;
    Query query;
    std::string answer;
    int32_t result;
    std::string text;  // IMEI / ICCID written on success
};

int32_t RunQuery(const Driver& d, Query q, std::string& text) {
    char buf[32] = {};
    int32_t r = 0;
    switch (q) {
        case Query::IMEI:
            r = d.getIMEI(buf);
            break;
        case Query::CREG:
            r = d.getCregState();
            break;
        case Query::CSQ:
            r = d.getRSSIFromCSQ();
            break;
        case Query::CPIN:
            r = d.isSimCardReady();
            break;
        case Query::ICCID:
            r = d.getSimICCID(buf);
            break;
    }
    text = buf;
    return r;
}

const char* CommandOf(const Driver& d, Query q) {
    switch (q) {
        case Query::IMEI:
            return "AT+CGSN";
        case Query::CREG:
            return "AT+CREG?";
        case Query::CSQ:
            return "AT+CSQ";
        case Query::CPIN:
            return "AT+CPIN?";
        case Query::ICCID:
            return d.iccidCmd;
    }
    return "";
}

TEST_F(ModemOnTtyUSB0, LineScannerTable) {
    const std::string iccid = "89860321045710ABCdef";
    const std::vector<ScanCase> cases = {
        {"creg 0,1", Query::CREG, OkWith("+CREG: 0,1"), 1, ""},
        {"creg space before state", Query::CREG, OkWith("+CREG: 0, 5"), 5, ""},
        {"creg with location", Query::CREG, OkWith("+CREG: 2,1,\"1A2B\",\"01C3D4E5\",7"), -5, ""},
        {"creg letter", Query::CREG, OkWith("+CREG: 0,x"), -6, ""},
        {"creg without comma only", Query::CREG, OkWith("+CREG: 1"), -7, ""},
        {"creg without comma then a good line", Query::CREG, "\r\n+CREG: 1\r\n\r\n+CREG: 0,5\r\n\r\nOK\r\n",
         5, ""},
        {"creg error", Query::CREG, "\r\n+CME ERROR: 3\r\n", -7, ""},
        {"csq 23,99", Query::CSQ, OkWith("+CSQ: 23,99"), 23, ""},
        {"csq 99,99", Query::CSQ, OkWith("+CSQ: 99,99"), 99, ""},
        {"csq three digits", Query::CSQ, OkWith("+CSQ: 100,99"), -5, ""},
        {"csq letter", Query::CSQ, OkWith("+CSQ: 2a,99"), -6, ""},
        {"csq without comma", Query::CSQ, OkWith("+CSQ: 23"), -7, ""},
        {"csq error", Query::CSQ, fakes::kError, -7, ""},
        {"imei 15 digits", Query::IMEI, OkWith("866123456789012"), 15, "866123456789012"},
        {"imei hex digits", Query::IMEI, OkWith("86612345678901a"), 15, "86612345678901a"},
        {"imei 14", Query::IMEI, OkWith("86612345678901"), -5, ""},
        {"imei 16", Query::IMEI, OkWith("8661234567890123"), -5, ""},
        {"imei 16 then 15", Query::IMEI, "\r\n8661234567890123\r\n\r\n866123456789012\r\n\r\nOK\r\n", 15,
         "866123456789012"},
        // Two lines behind a single CR LF: the second is not seen.
        {"imei after a single CR LF", Query::IMEI, "\r\nIMEI\r\n866123456789012\r\n\r\nOK\r\n", -5, ""},
        {"imei error", Query::IMEI, fakes::kError, -5, ""},
        {"cpin ready", Query::CPIN, OkWith("+CPIN: READY"), 1, ""},
        {"cpin pin", Query::CPIN, OkWith("+CPIN: SIM PIN"), -5, ""},
        {"cpin error", Query::CPIN, "\r\n+CPIN: READY\r\nERROR\r\n", -5, ""},
        {"iccid 20 mixed case", Query::ICCID, "", 20, iccid},
        {"iccid 19", Query::ICCID, "19", -5, ""},
        {"iccid 21", Query::ICCID, "21", -5, ""},
        {"iccid G", Query::ICCID, "G", -6, ""},
        {"iccid error", Query::ICCID, fakes::kError, -7, ""},
        {"iccid no tag", Query::ICCID, OkWith(iccid), -7, ""},
    };
    for (const Driver* d : {&kAir720U, &kEC200U}) {
        auto& m = Plug(d == &kAir720U ? ModemModel::Air720U : ModemModel::EC200U);
        ASSERT_EQ(d->comInit(), 0);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(d->tag) + ": " + c.name);
            std::string answer = c.answer;
            if (c.query == Query::ICCID && answer.size() <= 2) {
                // The model's own tag in front of the field.
                std::string field = iccid;
                if (answer == "19") field = iccid.substr(0, 19);
                if (answer == "21") field = iccid + "0";
                if (answer == "G") field = "8986032104571012345G";
                answer = OkWith(std::string(d->iccidTag) + " " + field);
            }
            m.SetReply(CommandOf(*d, c.query), Answer(answer));
            std::string text;
            EXPECT_EQ(RunQuery(*d, c.query, text), c.result);
            EXPECT_EQ(text, c.text);  // nothing written on failure
        }
        d->comExit();
    }
}

// The service-side bridges of one model.
struct Bridges {
    const char* prefix;  // of the error texts
    ModemModel model;
    const char* iccidCmd;
    modem::InitResult (*comInit)();
    baseapp::Result<std::string> (*getIMEI)();
    baseapp::Result<bool> (*isSimCardReady)();
    baseapp::Result<std::string> (*getRSSIFromCSQ)();
    baseapp::Result<int32_t> (*getCregState)();
    baseapp::Result<std::string> (*getSimICCID)();
};

const Bridges kAir720UBridges = {"an error occurred while calling the C.Air720U_",
                                 ModemModel::Air720U,
                                 "AT+ICCID",
                                 air720u::air720U_ComInit,
                                 air720u::air720U_GetIMEI,
                                 air720u::air720U_IsSimCardReady,
                                 air720u::air720U_GetRSSIFromCSQ,
                                 air720u::air720U_GetCregState,
                                 air720u::air720U_GetSimICCID};
const Bridges kEC200UBridges = {"an error occurred while calling the C.EC200U_",
                                ModemModel::EC200U,
                                "AT+QCCID",
                                ec200u::ec200U_ComInit,
                                ec200u::ec200U_GetIMEI,
                                ec200u::ec200U_IsSimCardReady,
                                ec200u::ec200U_GetRSSIFromCSQ,
                                ec200u::ec200U_GetCregState,
                                ec200u::ec200U_GetSimICCID};

TEST_F(ModemOnTtyUSB0, BridgesTurnFailuresIntoErrorTexts) {
    for (const Bridges* b : {&kAir720UBridges, &kEC200UBridges}) {
        SCOPED_TRACE(b->prefix);
        auto& m = Plug(b->model);
        ASSERT_TRUE(b->comInit().ok());
        m.SetReply("AT+CGSN", Answer(fakes::kError));
        m.SetReply("AT+CPIN?", Answer(OkWith("+CPIN: SIM PIN")));
        m.SetReply("AT+CSQ", Answer(OkWith("+CSQ: 100,99")));
        m.SetReply("AT+CREG?", Answer(OkWith("+CREG: 0,x")));
        m.SetReply(b->iccidCmd, Answer(fakes::kError));
        const std::string base = b->prefix;
        EXPECT_EQ(b->getIMEI().error().Message(), base + "GetIMEI() function(-5)");
        EXPECT_EQ(b->isSimCardReady().error().Message(), base + "IsSimCardReady() function(-5)");
        EXPECT_EQ(b->getRSSIFromCSQ().error().Message(), base + "GetRSSIFromCSQ() function(-5)");
        EXPECT_EQ(b->getCregState().error().Message(), base + "GetCregState() function(-6)");
        EXPECT_EQ(b->getSimICCID().error().Message(), base + "GetSimICCID() function(-7)");
        m.SetReply("AT+CREG?", Answer(OkWith("+CREG: 0,0")));
        EXPECT_EQ(b->getCregState().value_or(-100), 0);  // 0 is a state, not a failure
        Air720U_ComExit();
        EC200U_ComExit();
    }
}

}  // namespace
