// The channel's 9000 ms budget: silence, bytes without a final text, an answer that
// never stops growing, and a sender that cannot get the lock. Each case lasts about
// 9 s, so ctest runs them as separate tests side by side.
#include <gtest/gtest.h>

#include <thread>

#include "channel_fixture.h"

namespace modemtest {
namespace {

using fakes::Answer;
using fakes::Chunk;
using fakes::Reply;

constexpr double kBudget = 9000.0;
const std::string kCsq = "\r\n+CSQ: 23,99\r\n\r\nOK\r\n";

TEST_F(ChannelTest, SilenceTimesOutAndLateBytesAreDiscarded) {
    fm.SetReply("AT+CGSN", Answer(fakes::OkWith("866123456789012"), 9400));
    Sent s = Send("AT+CGSN");
    EXPECT_EQ(s.result, -1);
    EXPECT_EQ(s.resp, "");
    EXPECT_GE(s.ms, kBudget);
    EXPECT_LE(s.ms, kBudget + 300);
    const std::string prefix = "[Test] [" + fm.SlavePath() + ":115200(no parity)] ";
    auto err = testlog::Find("timeout occurred", "error");
    ASSERT_EQ(err.size(), 1u);
    EXPECT_EQ(err[0].message, prefix + "timeout occurred while waiting for the \"AT+CGSN\" command's ack!!");
    EXPECT_TRUE(testlog::Find("discarded").empty());  // nothing had arrived
    // The late answer: each byte dumped and discarded as it comes.
    for (int i = 0; i < 2000 && testlog::Find("discarded 1 bytes").size() < 25; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(testlog::Find("discarded 1 bytes of meaningless data!", "warn").size(), 25u);
    EXPECT_EQ(Send("AT+CSQ").resp, kCsq);
}

TEST_F(ChannelTest, BytesWithoutFinalTextAreDumpedAtTheTimeOut) {
    fm.SetReply("AT+CSQ", Answer("\r\npartial"));
    Sent s = Send("AT+CSQ");
    EXPECT_EQ(s.result, -1);
    EXPECT_LE(s.ms, kBudget + 300);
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

TEST_F(ChannelTest, AnswerThatNeverStopsGrowingIsHandedOverWhenTheBudgetEnds) {
    // A final text, then a byte every 2 ms for about 9.5 s: far inside the quiet time.
    fm.SetReply("AT+CSQ", Reply{{Chunk{"\r\nOK\r\n"}, Chunk{std::string(4750, 'z'), 0, 2}}, false});
    Sent s = Send("AT+CSQ");
    EXPECT_GE(s.ms, kBudget);
    EXPECT_LE(s.ms, kBudget + 300);
    ASSERT_GT(s.result, 6);
    EXPECT_EQ(s.resp, "\r\nOK\r\n" + std::string(s.resp.size() - 6, 'z'));
    EXPECT_LT(s.resp.size(), 6u + 4750u);  // the rest came after the hand-over
    EXPECT_TRUE(testlog::Find("timeout occurred").empty());
    EXPECT_EQ(testlog::Find("received a cmd ack(" + std::to_string(s.result) + " bytes)", "trace").size(),
              1u);
    WaitForTheStreamToEnd();
    fm.SetReply("AT+CSQ", Answer(kCsq));
    EXPECT_EQ(Send("AT+CSQ").resp, kCsq);
}

TEST_F(ChannelTest, FinishedAnswerIsHandedOverWhenTheBudgetEndsInItsQuietTime) {
    // The answer ends 40 ms before the budget, and an unsolicited line follows 30 ms
    // later, a byte every 5 ms, across the end of the budget. What came before the end
    // belongs to the answer, which is then handed over; the rest is discarded.
    const std::string creg = "\r\n+CREG: 1\r\n";
    fm.SetReply("AT+CSQ", Reply{{Chunk{kCsq, 8960}, Chunk{creg, 30, 5}}, false});
    Sent s = Send("AT+CSQ");
    ASSERT_GE(s.result, static_cast<int32_t>(kCsq.size()));
    EXPECT_EQ(s.resp, kCsq + creg.substr(0, s.resp.size() - kCsq.size()));
    EXPECT_GE(s.ms, kBudget);
    EXPECT_LE(s.ms, kBudget + 300);
    EXPECT_TRUE(testlog::Find("timeout occurred").empty());
    WaitForTheStreamToEnd();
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
    EXPECT_LE(s.ms, kBudget + 300);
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
    EXPECT_LE(second.ms, kBudget + 300);
    EXPECT_TRUE(fm.Commands().empty());  // nothing was written
    EXPECT_TRUE(testlog::Find("timeout occurred").empty());
    ASSERT_EQ(sw_mutex_unlock(ch.cmdLock), 0);
    EXPECT_EQ(Send("AT+CSQ").resp, kCsq);
}

}  // namespace
}  // namespace modemtest
