// The channel's 9000 ms budget on the real clock: silence, bytes without a final text,
// an answer that never stops growing, and a sender that cannot get the lock. Each try
// lasts about 9 s, so ctest runs the cases as separate tests side by side. A command
// never ends before its budget; that it ends right at it, each case shows in the
// quickest of a few tries (a loaded machine holds a thread back now and then, but a
// budget that is too long is too long in every try).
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
// How much longer than its budget a command may last in the quickest of a few tries:
// the 10 ms pause before the write and the polls around it.
constexpr double kSlackMs = 150.0;
constexpr int kTries = 3;
using testutil::kLateMs;
using Ms = std::chrono::duration<double, std::milli>;
using Writes = std::vector<fakes::FakeModem::Write>;
const std::string kCsq = "\r\n+CSQ: 23,99\r\n\r\nOK\r\n";

TEST_F(ChannelTest, SilenceTimesOutAndLateBytesAreDiscarded) {
    // The module stays silent past the budget and answers after the time-out (when
    // the test says so: a timer of its own could fire early or late on a loaded machine).
    fm.SetReply("AT+CGSN", fakes::Silence());
    const std::string prefix = "[Test] [" + fm.SlavePath() + ":115200(no parity)] ";
    const double quickest = testutil::QuickestWithin(kTries, kBudget + kSlackMs, [&] {
        testlog::Clear();
        const Sent s = Send("AT+CGSN");
        EXPECT_EQ(s.result, -1);
        EXPECT_EQ(s.resp, "");
        EXPECT_GE(s.ms, kBudget);
        const auto err = testlog::Find("timeout occurred", "error");
        EXPECT_EQ(err.size(), 1u);
        for (const auto& e : err) {
            EXPECT_EQ(e.message,
                      prefix + "timeout occurred while waiting for the \"AT+CGSN\" command's ack!!");
        }
        EXPECT_TRUE(testlog::Find("discarded").empty());  // nothing had arrived
        return s.ms;
    });
    EXPECT_LE(quickest, kBudget + kSlackMs);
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
    const double quickest = testutil::QuickestWithin(kTries, kBudget + kSlackMs, [&] {
        testlog::Clear();
        const Sent s = Send("AT+CSQ");
        EXPECT_EQ(s.result, -1);
        EXPECT_GE(s.ms, kBudget);
        EXPECT_EQ(testlog::Find("the received buffer has 9 bytes (hex):\n0d0a7061727469616c", "trace").size(),
                  1u);
        EXPECT_EQ(testlog::Find("discarded 9 bytes of meaningless data!", "warn").size(), 1u);
        return s.ms;
    });
    EXPECT_LE(quickest, kBudget + kSlackMs);
    fm.SetReply("AT+CSQ", Answer(kCsq));
    EXPECT_EQ(Send("AT+CSQ").resp, kCsq);
}

// How many bytes the channel has discarded since the log was last cleared.
size_t DiscardedBytes() {
    size_t n = 0;
    for (const auto& d : testlog::Find("discarded ", "warn")) {
        n += std::stoul(d.message.substr(d.message.find("discarded ") + 10));
    }
    return n;
}

// Waits until the module has made all `writes` writes of its reply since `before`, and
// the channel has discarded every byte of it that the answer did not take (`left`):
// only then is the line quiet for the next command. A pause in the writing is no sign
// of its end: a loaded machine holds the fake's writer back for hundreds of ms.
void WaitForTheStreamToEnd(const fakes::FakeModem& fm, size_t before, size_t writes, size_t left) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((fm.Writes().size() < before + writes || DiscardedBytes() < left) &&
           std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// An answer handed over while more bytes kept coming: `w` the fake's writes from the
// final text on, `handed` how many of the bytes after it came with the answer, `ms`
// how long the send took. The hand-over belongs at the end of the budget (the caller
// bounds `ms`), with what had come by then; before it only where the writing paused for
// the quiet time (a loaded machine may hold the fake's writer back that long, and the
// answer then rightly ends there; the two clocks count whole milliseconds, 2 ms apart
// at most). A pause so long that no late reader could have missed it ends the answer.
// A write's bytes became readable between its begin and its end: a pause lasted at
// most from one's begin to the next one's end, at least from one's end to the next
// one's begin.
void ExpectHandOverAtTheBudget(const Writes& w, size_t handed, double ms) {
    ASSERT_LT(handed, w.size());
    constexpr double kNever = std::numeric_limits<double>::infinity();
    auto longestPauseAfter = [&](size_t i) { return i + 1 < w.size() ? Ms(w[i + 1].end - w[i].begin).count() : kNever; };
    auto shortestPauseAfter = [&](size_t i) { return Ms(w[i + 1].begin - w[i].end).count(); };
    if (ms < kBudget) {
        EXPECT_GE(longestPauseAfter(handed), kQuiet - 2)
            << "handed over after " << ms << " ms, " << handed << " bytes on, while the answer still grew";
    }
    for (size_t i = 0; i < handed; ++i) {
        ASSERT_LT(shortestPauseAfter(i), kQuiet + kLateMs) << "a pause after byte " << i << " went unnoticed";
    }
}

TEST_F(ChannelTest, AnswerThatNeverStopsGrowingIsHandedOverWhenTheBudgetEnds) {
    // A final text, then a byte every 2 ms for about 9.5 s: far inside the quiet time.
    // A try whose answer rightly ended early (the fake's writer held back for the quiet
    // time) says nothing of the budget's end: the case is tried again.
    constexpr size_t kTail = 4750;
    fm.RecordWrites();
    fm.SetReply("AT+CSQ", Reply{{Chunk{"\r\nOK\r\n"}, Chunk{std::string(kTail, 'z'), 0, 2}}, false});
    double atBudget = std::numeric_limits<double>::infinity();  // the quickest try that ran to it
    for (int attempt = 1; attempt <= kTries + 1 && atBudget > kBudget + kSlackMs; ++attempt) {
        testlog::Clear();
        const size_t before = fm.Writes().size();
        const Sent s = Send("AT+CSQ");
        ASSERT_GT(s.result, 6);
        EXPECT_EQ(s.resp, "\r\nOK\r\n" + std::string(s.resp.size() - 6, 'z'));
        EXPECT_TRUE(testlog::Find("timeout occurred").empty());
        EXPECT_EQ(testlog::Find("received a cmd ack(" + std::to_string(s.result) + " bytes)", "trace").size(),
                  1u);
        WaitForTheStreamToEnd(fm, before, 1 + kTail, 6 + kTail - s.resp.size());
        const Writes all = fm.Writes();
        const Writes w(all.begin() + static_cast<std::ptrdiff_t>(before),
                       all.end());  // the final text, then each 'z'
        ASSERT_EQ(w.size(), 1 + kTail);
        ASSERT_LT(s.resp.size(), 6 + kTail);  // the rest came after the hand-over
        ExpectHandOverAtTheBudget(w, s.resp.size() - 6, s.ms);
        if (s.ms >= kBudget) atBudget = std::min(atBudget, s.ms);
    }
    fm.SetReply("AT+CSQ", Answer(kCsq));
    EXPECT_EQ(Send("AT+CSQ").resp, kCsq);
    // Each try's early hand-over was checked against a real pause above. When every try
    // ended early so (the fake's writer held back for the quiet time each time) the
    // budget's end was not reached here; the hand clock's cases hold it exactly.
    if (atBudget == std::numeric_limits<double>::infinity())
        GTEST_SKIP() << "no try ran to the budget: the fake's writer paused for the quiet time in each";
    EXPECT_LE(atBudget, kBudget + kSlackMs);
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
    // The hand-over comes at the budget's end: never before it, and in one of a few
    // tries not much after it.
    Sent s{};
    double quickest = std::numeric_limits<double>::infinity();
    for (int attempt = 1, answered = 0;; ++attempt) {
        testlog::Clear();
        const size_t before = fm.Writes().size();
        s = Send("AT+CSQ");
        WaitForTheStreamToEnd(fm, before, 1 + creg.size(),
                              kCsq.size() + creg.size() - static_cast<size_t>(std::max(s.result, 0)));
        if (s.result >= 0) {
            const Writes all = fm.Writes();
            const Writes w(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
            ASSERT_EQ(w.size(), 1 + creg.size());  // the answer whole, then each byte of the line
            ExpectHandOverAtTheBudget(w, s.resp.size() - kCsq.size(), s.ms);
            EXPECT_GE(s.ms, kBudget);
            quickest = std::min(quickest, s.ms);
            if (quickest <= kBudget + kSlackMs || ++answered >= kTries) break;
            continue;
        }
        // The bytes the time-out found, if any, are discarded at once, the later ones
        // one by one: none of these may hold the whole answer.
        for (const auto& d : testlog::Find("discarded ", "warn")) {
            const size_t n = std::stoul(d.message.substr(d.message.find("discarded ") + 10));
            ASSERT_LT(n, kCsq.size()) << "timed out with the whole answer read: " << d.message;
        }
        ASSERT_LT(attempt, kTries + 2)
            << "the answer never came in time: the machine is too busy for this case";
    }
    ASSERT_GE(s.result, static_cast<int32_t>(kCsq.size()));
    EXPECT_EQ(s.resp, kCsq + creg.substr(0, s.resp.size() - kCsq.size()));
    EXPECT_LE(quickest, kBudget + kSlackMs);
    EXPECT_TRUE(testlog::Find("timeout occurred").empty());
    EXPECT_EQ(testlog::Find("discarded 1 bytes of meaningless data!", "warn").size(),
              kCsq.size() + creg.size() - s.resp.size());
}

TEST_F(ChannelTest, LockWaitIsTakenFromTheBudget) {
    // The module stays silent; the sender waits 5 s for the lock and then gets only the
    // 4 s left of its budget.
    fm.SetReply("AT+CSQ", fakes::Silence());
    const double quickest = testutil::QuickestWithin(kTries, kBudget + kSlackMs, [&] {
        testlog::Clear();
        fm.ClearCommands();
        EXPECT_EQ(sw_mutex_lock(ch.cmdLock, 0), 0);
        Sent s{};
        std::thread sender([&] { s = Send("AT+CSQ"); });
        std::this_thread::sleep_for(std::chrono::milliseconds(5000));
        EXPECT_EQ(sw_mutex_unlock(ch.cmdLock), 0);
        sender.join();
        EXPECT_EQ(s.result, -1);
        EXPECT_EQ(fm.Commands(), std::vector<std::string>{"AT+CSQ"});
        EXPECT_GE(s.ms, kBudget);
        EXPECT_EQ(testlog::Find("timeout occurred", "error").size(), 1u);
        return s.ms;
    });
    EXPECT_LE(quickest, kBudget + kSlackMs);
}

TEST_F(ChannelTest, SenderThatCannotGetTheLockGivesUpWithinTheBudget) {
    // A command in progress that holds the lock past the sender's whole budget. The
    // lock's time-out runs on the monotonic clock from the call: never less than 9000 ms.
    ASSERT_EQ(sw_mutex_lock(ch.cmdLock, 0), 0);
    const double quickest = testutil::QuickestWithin(kTries, kBudget + kSlackMs, [&] {
        Sent second{};
        std::thread b([&] { second = Send("AT+CSQ"); });
        b.join();
        EXPECT_EQ(second.result, -1);
        EXPECT_GE(second.ms, kBudget);
        return second.ms;
    });
    EXPECT_LE(quickest, kBudget + kSlackMs);
    EXPECT_TRUE(fm.Commands().empty());  // nothing was written
    EXPECT_TRUE(testlog::Find("timeout occurred").empty());
    ASSERT_EQ(sw_mutex_unlock(ch.cmdLock), 0);
    EXPECT_EQ(Send("AT+CSQ").resp, kCsq);
}

}  // namespace
}  // namespace modemtest
