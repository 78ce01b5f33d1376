// The AT command channel against the fake module: answers whole, split, followed by
// unsolicited bytes, ERROR, bytes while idle, a second sender, and bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "channel_fixture.h"
#include "common/late.h"

namespace modemtest {
namespace {

using fakes::Answer;
using fakes::Chunk;
using fakes::Reply;

const std::string kCsq = "\r\n+CSQ: 23,99\r\n\r\nOK\r\n";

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
        while (fm.Writes().size() < before + 2 && std::chrono::steady_clock::now() - sent < std::chrono::seconds(10)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const auto w = fm.Writes();
        ASSERT_EQ(w.size(), before + 2);
        // At most from the answer's write's begin to the line's write's end.
        const double pause = std::chrono::duration<double, std::milli>(w[before + 1].end - w[before].begin).count();
        if (pause < 50.0 - 2) {  // the clocks count whole milliseconds
            EXPECT_EQ(s.resp, kCsq + unsolicited) << "the line came " << pause << " ms after the answer";
            EXPECT_GE(s.ms, 30.0 + 50.0);
            break;
        }
        // A later line may still have joined: the reader may have been held back past
        // the answer's end, which shortens the pause it saw.
        EXPECT_EQ(s.resp.substr(0, kCsq.size()), kCsq);
        ASSERT_LT(attempt, 5) << "the line never came within the quiet time: the machine is too busy";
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
