// The channel's 9000 ms budget: silence, bytes without a final text, an answer that
// never stops growing, and a sender that cannot get the lock. Each case lasts about
// 9 s, so ctest runs them as separate tests side by side.
#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "channel_fixture.h"
#include "common/late.h"

namespace modemtest {
namespace {

using fakes::Answer;
using fakes::Chunk;
using fakes::Reply;

constexpr double kBudget = 9000.0;
constexpr double kQuiet = 50.0;
using testutil::kLateMs;
using Ms = std::chrono::duration<double, std::milli>;
using Writes = std::vector<fakes::FakeModem::Write>;
const std::string kCsq = "\r\n+CSQ: 23,99\r\n\r\nOK\r\n";

TEST_F(ChannelTest, SilenceTimesOutAndLateBytesAreDiscarded) {
    // The module stays silent past the budget and answers after the time-out (when
    // the test says so: a timer of its own could fire early or late on a loaded machine).
    fm.SetReply("AT+CGSN", fakes::Silence());
    Sent s = Send("AT+CGSN");
    EXPECT_EQ(s.result, -1);
    EXPECT_EQ(s.resp, "");
    EXPECT_GE(s.ms, kBudget);
    EXPECT_LE(s.ms, kBudget + kLateMs);
    const std::string prefix = "[Test] [" + fm.SlavePath() + ":115200(no parity)] ";
    auto err = testlog::Find("timeout occurred", "error");
    ASSERT_EQ(err.size(), 1u);
    EXPECT_EQ(err[0].message, prefix + "timeout occurred while waiting for the \"AT+CGSN\" command's ack!!");
    EXPECT_TRUE(testlog::Find("discarded").empty());  // nothing had arrived
    // The late answer: each byte dumped and discarded as it comes.
    fm.SendUnsolicited(fakes::OkWith("866123456789012"));
    const auto lateSent = std::chrono::steady_clock::now();
    while (testlog::Find("discarded 1 bytes").size() < 25 &&
           std::chrono::steady_clock::now() - lateSent < std::chrono::seconds(10)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(testlog::Find("discarded 1 bytes of meaningless data!", "warn").size(), 25u);
    EXPECT_EQ(Send("AT+CSQ").resp, kCsq);
}

TEST_F(ChannelTest, BytesWithoutFinalTextAreDumpedAtTheTimeOut) {
    fm.SetReply("AT+CSQ", Answer("\r\npartial"));
    Sent s = Send("AT+CSQ");
    EXPECT_EQ(s.result, -1);
    EXPECT_LE(s.ms, kBudget + kLateMs);
    EXPECT_EQ(testlog::Find("the received buffer has 9 bytes (hex):\n0d0a7061727469616c", "trace").size(),
              1u);
    EXPECT_EQ(testlog::Find("discarded 9 bytes of meaningless data!", "warn").size(), 1u);
    fm.SetReply("AT+CSQ", Answer(kCsq));
    EXPECT_EQ(Send("AT+CSQ").resp, kCsq);
}

// Waits until no byte has been discarded for 200 ms: the module has stopped talking.
void WaitForTheStreamToEnd() {
    for (size_t seen = 0, quiet = 0; quiet < 200; ++quiet) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const size_t now = testlog::Find("discarded").size();
        if (now != seen) quiet = 0;
        seen = now;
    }
}

// An answer handed over while more bytes kept coming: `w` the fake's writes from the
// final text on, `handed` how many of the bytes after it came with the answer, `ms`
// how long the send took. The hand-over belongs at the end of the budget, with what had
// come by then; before it only where the writing paused for the quiet time (a loaded
// machine may hold the fake's writer back that long, and the answer then rightly ends
// there; the two clocks count whole milliseconds, 2 ms apart at most). A pause so long
// that no late reader could have missed it ends the answer. A write's bytes became
// readable between its begin and its end: a pause lasted at most from one's begin to
// the next one's end, at least from one's end to the next one's begin.
void ExpectHandOverAtTheBudget(const Writes& w, size_t handed, double ms) {
    ASSERT_LT(handed, w.size());
    constexpr double kNever = std::numeric_limits<double>::infinity();
    auto longestPauseAfter = [&](size_t i) { return i + 1 < w.size() ? Ms(w[i + 1].end - w[i].begin).count() : kNever; };
    auto shortestPauseAfter = [&](size_t i) { return Ms(w[i + 1].begin - w[i].end).count(); };
    if (ms < kBudget) {
        EXPECT_GE(longestPauseAfter(handed), kQuiet - 2)
            << "handed over after " << ms << " ms, " << handed << " bytes on, while the answer still grew";
    } else {
        EXPECT_LE(Ms(w[handed].begin - w[0].end).count(), kBudget + kLateMs) << "handed over late";
    }
    for (size_t i = 0; i < handed; ++i) {
        ASSERT_LT(shortestPauseAfter(i), kQuiet + kLateMs) << "a pause after byte " << i << " went unnoticed";
    }
}

TEST_F(ChannelTest, AnswerThatNeverStopsGrowingIsHandedOverWhenTheBudgetEnds) {
    // A final text, then a byte every 2 ms for about 9.5 s: far inside the quiet time.
    constexpr size_t kTail = 4750;
    fm.RecordWrites();
    fm.SetReply("AT+CSQ", Reply{{Chunk{"\r\nOK\r\n"}, Chunk{std::string(kTail, 'z'), 0, 2}}, false});
    Sent s = Send("AT+CSQ");
    ASSERT_GT(s.result, 6);
    EXPECT_EQ(s.resp, "\r\nOK\r\n" + std::string(s.resp.size() - 6, 'z'));
    EXPECT_TRUE(testlog::Find("timeout occurred").empty());
    EXPECT_EQ(testlog::Find("received a cmd ack(" + std::to_string(s.result) + " bytes)", "trace").size(),
              1u);
    WaitForTheStreamToEnd();
    const Writes w = fm.Writes();  // the final text, then each 'z'
    ASSERT_EQ(w.size(), 1 + kTail);
    ASSERT_LT(s.resp.size(), 6 + kTail);  // the rest came after the hand-over
    ExpectHandOverAtTheBudget(w, s.resp.size() - 6, s.ms);
    fm.SetReply("AT+CSQ", Answer(kCsq));
    EXPECT_EQ(Send("AT+CSQ").resp, kCsq);
}

TEST_F(ChannelTest, FinishedAnswerIsHandedOverWhenTheBudgetEndsInItsQuietTime) {
    // The answer ends 40 ms before the budget, and an unsolicited line follows 30 ms
    // later, a byte every 5 ms, across the end of the budget. What came before the end
    // belongs to the answer, which is then handed over; the rest is discarded.
    // On a loaded machine the fake may write the answer late, or the channel's reader
    // get to it only after the budget: then the budget rightly times the command out
    // (with less than the answer read), and the case is tried again.
    const std::string creg = "\r\n+CREG: 1\r\n";
    fm.SetReply("AT+CSQ", Reply{{Chunk{kCsq, 8960}, Chunk{creg, 30, 5}}, false});
    fm.RecordWrites();
    Sent s{};
    for (int attempt = 1;; ++attempt) {
        testlog::Clear();
        const size_t before = fm.Writes().size();
        s = Send("AT+CSQ");
        WaitForTheStreamToEnd();
        if (s.result >= 0) {
            const Writes all = fm.Writes();
            const Writes w(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
            ASSERT_EQ(w.size(), 1 + creg.size());  // the answer whole, then each byte of the line
            ExpectHandOverAtTheBudget(w, s.resp.size() - kCsq.size(), s.ms);
            break;
        }
        // The bytes the time-out found, if any, are discarded at once, the later ones
        // one by one: none of these may hold the whole answer.
        for (const auto& d : testlog::Find("discarded ", "warn")) {
            const size_t n = std::stoul(d.message.substr(d.message.find("discarded ") + 10));
            ASSERT_LT(n, kCsq.size()) << "timed out with the whole answer read: " << d.message;
        }
        ASSERT_LT(attempt, 3) << "the answer never came in time: the machine is too busy for this case";
    }
    ASSERT_GE(s.result, static_cast<int32_t>(kCsq.size()));
    EXPECT_EQ(s.resp, kCsq + creg.substr(0, s.resp.size() - kCsq.size()));
    EXPECT_GE(s.ms, kBudget);
    EXPECT_LE(s.ms, kBudget + kLateMs);
    EXPECT_TRUE(testlog::Find("timeout occurred").empty());
    EXPECT_EQ(testlog::Find("discarded 1 bytes of meaningless data!", "warn").size(),
              kCsq.size() + creg.size() - s.resp.size());
}

TEST_F(ChannelTest, LockWaitIsTakenFromTheBudget) {
    // The module stays silent; the sender waits 5 s for the lock and then gets only the
    // 4 s left of its budget.
    fm.SetReply("AT+CSQ", fakes::Silence());
    ASSERT_EQ(sw_mutex_lock(ch.cmdLock, 0), 0);
    Sent s{};
    std::thread sender([&] { s = Send("AT+CSQ"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(5000));
    ASSERT_EQ(sw_mutex_unlock(ch.cmdLock), 0);
    sender.join();
    EXPECT_EQ(s.result, -1);
    EXPECT_EQ(fm.Commands(), std::vector<std::string>{"AT+CSQ"});
    EXPECT_GE(s.ms, kBudget);
    EXPECT_LE(s.ms, kBudget + kLateMs);
    EXPECT_EQ(testlog::Find("timeout occurred", "error").size(), 1u);
}

TEST_F(ChannelTest, SenderThatCannotGetTheLockGivesUpWithinTheBudget) {
    // A command in progress that holds the lock past the sender's whole budget.
    ASSERT_EQ(sw_mutex_lock(ch.cmdLock, 0), 0);
    Sent second{};
    std::thread b([&] { second = Send("AT+CSQ"); });
    b.join();
    EXPECT_EQ(second.result, -1);
    EXPECT_GE(second.ms, kBudget - 1000);  // the lock's deadline may start at the whole second
    EXPECT_LE(second.ms, kBudget + kLateMs);
    EXPECT_TRUE(fm.Commands().empty());  // nothing was written
    EXPECT_TRUE(testlog::Find("timeout occurred").empty());
    ASSERT_EQ(sw_mutex_unlock(ch.cmdLock), 0);
    EXPECT_EQ(Send("AT+CSQ").resp, kCsq);
}

}  // namespace
}  // namespace modemtest
