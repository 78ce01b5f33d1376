// The AT command channel against the fake module: answers whole, split, followed by
// unsolicited bytes, ERROR, bytes while idle, a second sender, and bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "channel_fixture.h"
#include "common/late.h"

// The sleeps of the thread named here, each timed around the product's own call (the
// link wraps sw_thrd_delay for this test).
namespace pausetimes {
struct Pause {
    int32_t ms;
    std::chrono::steady_clock::time_point begin, end;
};
std::atomic<std::thread::id> pausingThread{};
std::mutex mu;
std::vector<Pause> pauses;  // under mu

std::vector<Pause> Take() {
    std::lock_guard lk(mu);
    return std::exchange(pauses, {});
}
}  // namespace pausetimes

extern "C" int __real_sw_thrd_delay(int32_t ms);
extern "C" int __wrap_sw_thrd_delay(int32_t ms) {
    if (std::this_thread::get_id() != pausetimes::pausingThread.load()) return __real_sw_thrd_delay(ms);
    const auto begin = std::chrono::steady_clock::now();
    const int r = __real_sw_thrd_delay(ms);
    const auto end = std::chrono::steady_clock::now();
    std::lock_guard lk(pausetimes::mu);
    pausetimes::pauses.push_back({ms, begin, end});
    return r;
}

namespace modemtest {
namespace {

using fakes::Answer;
using fakes::Chunk;
using fakes::Reply;

const std::string kCsq = "\r\n+CSQ: 23,99\r\n\r\nOK\r\n";
// How much later than its 10 ms a pause may end in the quickest of a few: the timer's
// slack and a late wake-up.
const double kPauseSlackMs = 0.8;
// How much later than its 10 ms pause a command may be written in the quickest of a few
// sends: the pause's own lateness and the steps around it (the lock, the record, the
// write to the terminal), which a slow or busy machine makes dearer.
const double kWriteSlackMs = 2.0;

TEST_F(ChannelTest, AnswerArrivingWholeIsHandedOverAfterTheQuietTime) {
    Sent s = Send("AT+CSQ");
    EXPECT_EQ(s.result, static_cast<int32_t>(kCsq.size()));
    EXPECT_EQ(s.resp, kCsq);
    EXPECT_GE(s.ms, 50.0 + 10.0);  // the pause before the write and the quiet time
    EXPECT_LE(s.ms, 60.0 + testutil::kLateMs);
    EXPECT_EQ(fm.Commands(), std::vector<std::string>{"AT+CSQ"});
    const std::string prefix = "[Test] [" + fm.SlavePath() + ":115200(no parity)] ";
    EXPECT_EQ(testlog::Find(prefix + "send a cmd(6 bytes): AT+CSQ", "trace").size(), 1u);
    auto acks = testlog::Find(prefix + "received a cmd ack(", "trace");
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].message,
              prefix + "received a cmd ack(" + std::to_string(kCsq.size()) + " bytes): " + kCsq);
    EXPECT_EQ(acks[0].file, "test_drv.cpp");
    EXPECT_TRUE(testlog::Find("discarded").empty());
    // Right after the quiet time: a loaded machine may hold a send back, but not the
    // quickest of a few.
    EXPECT_LE(std::min(s.ms, testutil::QuickestOf(4, [&] { return Send("AT+CSQ").ms; })), 60.0 + 150.0);
}

TEST_F(ChannelTest, AnswerSplitByteByByte) {
    fm.SetReply("AT+CSQ", Answer(kCsq, 0, 3));
    Sent s = Send("AT+CSQ");
    EXPECT_EQ(s.resp, kCsq);
    EXPECT_GE(s.ms, 3.0 * (kCsq.size() - 1) + 50.0);
}

TEST_F(ChannelTest, BytesWithinTheQuietTimeBecomePartOfTheAnswer) {
    // The line comes 30 ms after the answer. A loaded machine may hold the fake's
    // writer back for the quiet time or longer, and the answer may then end without
    // it: the fake's own write times say which it was, and the case is tried until the
    // line came within the quiet time.
    const std::string unsolicited = "\r\n+CREG: 1\r\n";
    fm.SetReply("AT+CSQ", Reply{{Chunk{kCsq}, Chunk{unsolicited, 30}}, false});
    fm.RecordWrites();
    for (int attempt = 1;; ++attempt) {
        const size_t before = fm.Writes().size();
        Sent s = Send("AT+CSQ");
        const auto sent = std::chrono::steady_clock::now();
        while (fm.Writes().size() < before + 2 &&
               std::chrono::steady_clock::now() - sent < std::chrono::seconds(10)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const auto w = fm.Writes();
        ASSERT_EQ(w.size(), before + 2);
        // At most from the answer's write's begin to the line's write's end.
        const double pause =
            std::chrono::duration<double, std::milli>(w[before + 1].end - w[before].begin).count();
        if (pause < 50.0 - 2) {  // the clocks count whole milliseconds
            EXPECT_EQ(s.resp, kCsq + unsolicited) << "the line came " << pause << " ms after the answer";
            EXPECT_GE(s.ms, 30.0 + 50.0);
            break;
        }
        // A later line may still have joined: the reader may have been held back past
        // the answer's end, which shortens the pause it saw.
        EXPECT_EQ(s.resp.substr(0, kCsq.size()), kCsq);
        ASSERT_LT(attempt, 10) << "the line never came within the quiet time: the machine is too busy";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the line after the answer: discarded
    }
}

TEST_F(ChannelTest, AnswerDuringTheWriteWaitsForTheCommandToBePending) {
    // The module answers at once, while the sender is held between its write and its
    // wait (at its "send a cmd" record). The receiving thread, paused around the write,
    // leaves the answer in the device until the command is pending.
    testlog::SetHook([](const testlog::Record& r) {
        if (r.message.find("send a cmd(") != std::string::npos) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    Sent s = Send("AT+CSQ");
    testlog::SetHook(nullptr);
    EXPECT_EQ(s.resp, kCsq);
    EXPECT_TRUE(testlog::Find("discarded").empty());
}

TEST_F(ChannelTest, ErrorAnswerIsAFinishedAnswer) {
    fm.SetReply("AT+CSQ", Answer("\r\n+CME ERROR: 10\r\n"));
    Sent s = Send("AT+CSQ");
    EXPECT_EQ(s.result, 18);
    EXPECT_EQ(s.resp, "\r\n+CME ERROR: 10\r\n");
}

TEST_F(ChannelTest, BytesWhileIdleAreDumpedAndDiscarded) {
    // The callback runs after every byte, so with no command pending each byte is
    // dumped and discarded as it comes.
    const std::string ring = "\r\nRING\r\n";
    fm.SendUnsolicited(ring);
    for (int i = 0; i < 2000 && testlog::Find("discarded").size() < ring.size(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const std::string prefix = "[Test] [" + fm.SlavePath() + ":115200(no parity)] ";
    auto warn = testlog::Find("discarded", "warn");
    ASSERT_EQ(warn.size(), ring.size());
    for (const auto& w : warn) EXPECT_EQ(w.message, prefix + "discarded 1 bytes of meaningless data!");
    std::string hex;
    for (const auto& d : testlog::Find("the received buffer has 1 bytes (hex):\n", "trace")) {
        hex += d.message.substr(d.message.size() - 2);
    }
    EXPECT_EQ(hex, "0d0a52494e470d0a");
    EXPECT_EQ(Send("AT+CSQ").resp, kCsq);  // the channel goes on
}

TEST_F(ChannelTest, SecondSenderWaitsForTheLockThenSendsItsOwnCommand) {
    fm.SetReply("AT+CSQ", Answer(kCsq, 200));
    fm.RecordWrites();
    Sent first{}, second{};
    std::thread a([&] { first = Send("AT+CSQ"); });
    ASSERT_TRUE(fm.WaitForCommands(1, 2000));
    std::thread b([&] { second = Send("AT+CREG?"); });
    a.join();
    b.join();
    EXPECT_EQ(first.resp, kCsq);
    EXPECT_EQ(second.resp, fakes::OkWith("+CREG: 0,1"));
    EXPECT_EQ(fm.Commands(), (std::vector<std::string>{"AT+CSQ", "AT+CREG?"}));
    // It waited for the first answer: the module's answer to it comes no sooner after
    // the first answer than that answer's quiet time and the pause before the second
    // write. Both moments are the module's own (the test's thread may see the first
    // command late, which would shorten a wait timed from there); the channel counts
    // whole milliseconds, one of which is allowed.
    const auto w = fm.Writes();
    ASSERT_EQ(w.size(), 2u);
    EXPECT_GE(w[1].begin - w[0].begin, std::chrono::milliseconds(50 + 10 - 1));
}

// The receiving thread is paused, and the command written 10 ms later: never sooner
// (by the sender's own record of its write, and by when the module read the command),
// and not much later in the quickest of a few sends (by the record: the module's read
// may come later still, the terminal handing the bytes on from a kernel worker). The
// wait is the product's own sleep of 10 ms, timed around its call: at least 10 ms each
// time and just that in the quickest, so a pause of 11 ms could never pass.
TEST_F(ChannelTest, CommandIsWrittenTenMillisecondsAfterItsSendBegins) {
    using Ms = std::chrono::duration<double, std::milli>;
    std::atomic<std::chrono::steady_clock::time_point> written{};
    testlog::SetHook([&written](const testlog::Record& r) {
        if (r.message.find("send a cmd(") != std::string::npos) written = std::chrono::steady_clock::now();
    });
    pausetimes::Take();
    pausetimes::pausingThread = std::this_thread::get_id();
    // A loaded machine wakes a sleeper late more often than not: at least 5 sends, and
    // up to 60 until one is within the bounds (a pause that is too long never is, so
    // more tries only wait out a busy spell: about 70 ms each).
    double quickest = 1e9, quickestPause = 1e9;
    int tries = 0;
    while (tries < 5 ||
           ((quickest > 10.0 + kWriteSlackMs || quickestPause > 10.0 + kPauseSlackMs) && tries < 60)) {
        ++tries;
        fm.ClearCommands();
        const Sent s = Send("AT+CSQ");
        EXPECT_EQ(s.resp, kCsq);
        const auto received = fm.CommandTimes();
        ASSERT_EQ(received.size(), 1u);
        const double toWrite = Ms(written.load() - s.began).count();
        EXPECT_GE(toWrite, 10.0) << "try " << tries;
        EXPECT_GE(Ms(received[0] - s.began).count(), 10.0) << "try " << tries;
        quickest = std::min(quickest, toWrite);
        // One sleep of the sender's, between the send's begin and its write.
        const auto pauses = pausetimes::Take();
        ASSERT_EQ(pauses.size(), 1u) << "try " << tries;
        EXPECT_EQ(pauses[0].ms, 10);
        EXPECT_GE(pauses[0].begin, s.began);
        EXPECT_LE(pauses[0].end, written.load());
        const double slept = Ms(pauses[0].end - pauses[0].begin).count();
        EXPECT_GE(slept, 10.0) << "try " << tries;
        quickestPause = std::min(quickestPause, slept);
    }
    pausetimes::pausingThread = std::thread::id{};
    testlog::SetHook(nullptr);
    std::printf("[ FIGURE ] send to its write: %.3f ms, its sleep %.3f ms (quickest of %d)\n", quickest,
                quickestPause, tries);
    EXPECT_LE(quickestPause, 10.0 + kPauseSlackMs);
    EXPECT_LE(quickest, 10.0 + kWriteSlackMs);
}

// A receiving thread that does not stop (held in its callback) gets 3000 ms at the
// channel's close, then it is cancelled and the close returns.
TEST_F(ChannelTest, CloseGivesAStuckReceivingThreadThreeSeconds) {
#if defined(__SANITIZE_ADDRESS__)
    // Its check of the stacks fails while the cancelled thread unwinds through the
    // record's clean-up (the frame of LogFromDriver): the other builds hold the value.
    GTEST_SKIP() << "AddressSanitizer does not follow the unwinding of a cancelled thread";
#endif
    std::atomic<int> held{0};
    testlog::SetHook([&held](const testlog::Record& r) {
        if (r.message.find("discarded") == std::string::npos) return;
        ++held;
        std::this_thread::sleep_for(std::chrono::seconds(60));  // until cancelled
    });
    const double quickest = testutil::QuickestWithin(3, 3000.0 + 150.0, [&] {
        if (ch.port == nullptr) Open();
        const int before = held;
        fm.SendUnsolicited("x");  // no command waits: the callback discards it
        for (int i = 0; i < 5000 && held == before; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_GT(held, before) << "the receiving thread never got to the byte";
        const auto t0 = std::chrono::steady_clock::now();
        modem::ComExit(ch);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_GE(ms, 3000.0);
        EXPECT_EQ(ch.port, nullptr);
        return ms;
    });
    testlog::SetHook(nullptr);
    EXPECT_LE(quickest, 3000.0 + 150.0);
}

// ---- the quiet time and the budget on a clock the test moves by hand ----

// The channel's tick, moved only by the test: a quiet time or a budget then ends
// exactly where the test puts the clock, whatever the machine's load. Each read is
// counted: while a command waits the receiving thread reads the tick once per look,
// so the test knows when it has seen a value.
std::atomic<uint32_t> g_handNow{0};
std::atomic<uint64_t> g_handReads{0};

uint32_t HandTick() {
    ++g_handReads;
    return g_handNow.load();
}

class ChannelOnAHandClock : public ChannelTest {
protected:
    // Near the tick's wrap: every limit below lies past it, where only the unsigned
    // difference of two ticks still counts right.
    static constexpr uint32_t kStart = 0xFFFFF000u;

    void SetUp() override {
        ChannelTest::SetUp();
        g_handNow = kStart;
        ch.tick = HandTick;
    }
    void TearDown() override {
        // A command that a failed case left waiting ends once the clock is far past it.
        if (sending_.valid()) {
            g_handNow = g_handNow + 100000;
            sending_.wait();
        }
        ChannelTest::TearDown();
    }

    void Start(const std::string& cmd) {
        sending_ = std::async(std::launch::async, [this, cmd] { return Send(cmd); });
    }
    void SetClock(uint32_t sinceStart) { g_handNow = kStart + sinceStart; }
    // Waits until the tick has been read `n` more times (false after 10 s).
    static bool WaitReads(uint64_t n) { return WaitReadsTo(g_handReads + n); }
    // Waits until the tick has been read `until` times in all (false after 10 s): for a
    // read that may come before the test gets to wait for it.
    static bool WaitReadsTo(uint64_t until) {
        for (int i = 0; i < 10000 && g_handReads < until; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return g_handReads >= until;
    }
    // The command's end, which the clock now allows: at once (10 s bound a failed case).
    Sent Result() {
        if (sending_.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "the command did not end at this tick";
            return Sent{};
        }
        return sending_.get();
    }
    // Waits until the module has written its answer whole, and the receiving thread has
    // read every byte of it and looked once more.
    void AnswerRead(size_t writes, size_t bytes) {
        for (int i = 0; i < 10000 && fm.Writes().size() < writes; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(fm.Writes().size(), writes);
        ASSERT_TRUE(WaitReads(bytes + 2));
    }
    bool Acked() { return !testlog::Find("received a cmd ack", "trace").empty(); }
    bool TimedOut() { return !testlog::Find("timeout occurred", "error").empty(); }

    std::future<Sent> sending_;
};

TEST_F(ChannelOnAHandClock, AnswerIsHandedOverWhenItHasBeenQuietForFiftyMilliseconds) {
    fm.RecordWrites();
    Start("AT+CSQ");
    AnswerRead(1, kCsq.size());
    SetClock(49);
    ASSERT_TRUE(WaitReads(2));
    EXPECT_FALSE(Acked()) << "handed over after 49 ms of quiet";
    SetClock(50);
    const Sent s = Result();
    EXPECT_EQ(s.result, static_cast<int32_t>(kCsq.size()));
    EXPECT_EQ(s.resp, kCsq);
}

TEST_F(ChannelOnAHandClock, SilenceTimesOutWhenTheBudgetOfNineThousandMillisecondsIsSpent) {
    fm.SetReply("AT+CGSN", fakes::Silence());
    Start("AT+CGSN");
    ASSERT_TRUE(fm.WaitForCommands(1, 10000));
    ASSERT_TRUE(WaitReads(2));  // the wait began at the start tick
    SetClock(8999);
    ASSERT_TRUE(WaitReads(2));
    EXPECT_FALSE(TimedOut()) << "timed out after 8999 ms";
    SetClock(9000);
    const Sent s = Result();
    EXPECT_EQ(s.result, -1);
    EXPECT_EQ(s.resp, "");
    EXPECT_TRUE(TimedOut());
}

// An answer whose final text came 10 ms before the end of the budget (so it has not
// been quiet for its 50 ms when the budget runs out) is handed over as it stands at the
// end. Its first part has no final text, so the clock can move on before the rest
// comes without the channel taking the part for a quiet answer.
TEST_F(ChannelOnAHandClock, AnswerNotYetQuietIsHandedOverWhenTheBudgetIsSpent) {
    const std::string head = "\r\n+CSQ: 23,99\r\n";
    const std::string tail = "\r\nOK\r\n";
    fm.RecordWrites();
    fm.SetReply("AT+CSQ", Answer(head));
    Start("AT+CSQ");
    AnswerRead(1, head.size());
    SetClock(8990);
    ASSERT_TRUE(WaitReads(2));
    fm.SendUnsolicited(tail);
    AnswerRead(2, tail.size());
    SetClock(8999);
    ASSERT_TRUE(WaitReads(2));
    EXPECT_FALSE(Acked()) << "handed over before the budget was spent or the answer was quiet";
    SetClock(9000);
    const Sent s = Result();
    EXPECT_EQ(s.resp, head + tail);
    EXPECT_FALSE(TimedOut());
}

// The time spent waiting for the command lock comes off the one budget; a wait of the
// whole budget or more leaves a time-out of 0: the command is still written, and
// fails at the first look.
TEST_F(ChannelOnAHandClock, LockWaitComesOffTheBudget) {
    struct Case {
        uint32_t lockWait;
        uint32_t endsAt;  // on the clock, since the send began
    };
    fm.SetReply("AT+CSQ", fakes::Silence());
    size_t commands = 0;
    for (const Case& c : {Case{5000, 9000}, Case{8999, 9000}, Case{9500, 9500}}) {
        SCOPED_TRACE(c.lockWait);
        testlog::Clear();
        SetClock(0);
        ASSERT_EQ(sw_mutex_lock(ch.cmdLock, 0), 0);
        const uint64_t reads = g_handReads;
        Start("AT+CSQ");
        ASSERT_TRUE(WaitReadsTo(reads + 1));  // the send's first tick: it waits for the lock now
        EXPECT_EQ(g_handReads.load(), reads + 1) << "nothing but the send reads the clock yet";
        SetClock(c.lockWait);
        ASSERT_EQ(sw_mutex_unlock(ch.cmdLock), 0);
        ASSERT_TRUE(fm.WaitForCommands(++commands, 10000)) << "the command is written";
        if (c.endsAt > c.lockWait) {
            ASSERT_TRUE(WaitReads(2));  // the wait began at the lock's release
            SetClock(c.endsAt - 1);
            ASSERT_TRUE(WaitReads(2));
            EXPECT_FALSE(TimedOut()) << "timed out 1 ms before the budget was spent";
            SetClock(c.endsAt);
        }
        EXPECT_EQ(Result().result, -1);
        EXPECT_TRUE(TimedOut());
    }
}

// Bad input: the channel must not read past a buffer and must stay usable.
TEST_F(ChannelTest, GarbageAndNulBytesAroundTheAnswer) {
    std::string garbage = "\xff\xfe\x01\x80 junk\r\nOK\r\n";
    fm.SetReply("AT1", Answer(garbage));
    Sent s = Send("AT1");
    EXPECT_EQ(s.resp, garbage);

    std::string trailingNul = std::string("\r\nOK\r\n") + '\0' + '\0' + "tail";
    fm.SetReply("AT2", Answer(trailingNul));
    s = Send("AT2");
    EXPECT_EQ(s.result, static_cast<int32_t>(trailingNul.size()));
    EXPECT_EQ(s.resp, trailingNul);
    EXPECT_EQ(Send("AT+CSQ").resp, kCsq);
}

TEST_F(ChannelTest, AnswerLongerThanTheBufferKeepsItsNewestBytes) {
    std::string big(70000, 'A');
    big += "\r\nOK\r\n";
    fm.SetReply("AT+BIG", Answer(big));
    Sent s = Send("AT+BIG");
    ASSERT_EQ(s.result, SERIAL_RECV_BUFFER_SIZE);
    EXPECT_EQ(s.resp, big.substr(big.size() - SERIAL_RECV_BUFFER_SIZE));
    EXPECT_EQ(testlog::Find("receiving buffer overflow", "warn").size(),
              big.size() - SERIAL_RECV_BUFFER_SIZE);
    EXPECT_EQ(Send("AT+CSQ").resp, kCsq);
}

}  // namespace
}  // namespace modemtest
