// The parser object: framing across pushes, the buffer limit, the queue.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "nmea_test_util.h"

namespace {

using nmea_test::HookRecorder;
using nmea_test::Parser;
using nmea_test::Sentence;

std::string Gga(int hour) {
    char body[128];
    std::snprintf(body, sizeof body, "GPGGA,%02d3519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,", hour);
    return Sentence(body);
}

class NmeaParserTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(parser.ok());
        nmea_zero_INFO(&info);
    }
    int Parse(const std::string& bytes) { return parser.Parse(bytes, &info); }
    std::string Held() { return std::string(reinterpret_cast<char*>(parser->buffer), parser->bufferUsed); }

    Parser parser;
    NmeaInfo info{};
};

TEST_F(NmeaParserTest, InitAllocatesTheConfiguredBuffer) {
    EXPECT_EQ(parser->bufferSize, 1024);
    EXPECT_EQ(parser->bufferUsed, 0);
    EXPECT_EQ(parser->firstNode, nullptr);
    EXPECT_EQ(parser->lastNode, nullptr);

    NmeaProperty saved = *nmea_property();
    nmea_property()->parseBufferSize = 10;
    NmeaParserContext small{};
    ASSERT_EQ(nmea_parser_init(&small), 1);
    EXPECT_EQ(small.bufferSize, 256);
    nmea_parser_destroy(&small);
    *nmea_property() = saved;
    EXPECT_EQ(small.buffer, nullptr);
    EXPECT_EQ(small.bufferSize, 0);
}

TEST_F(NmeaParserTest, CrLfLeavesTheLfWhichTheNextScanSkips) {
    ASSERT_EQ(Parse(Gga(12)), 1);
    EXPECT_EQ(Held(), "\n");
    EXPECT_EQ(info.utcTime.hour, 12);
    EXPECT_EQ(Parse(Gga(13)), 1);
    EXPECT_EQ(info.utcTime.hour, 13);
    EXPECT_EQ(Held(), "\n");
}

TEST_F(NmeaParserTest, LfAloneIsConsumedCompletely) {
    std::string s = Gga(12);
    s.erase(s.size() - 2, 1);  // drop the CR
    ASSERT_EQ(Parse(s), 1);
    EXPECT_EQ(parser->bufferUsed, 0);
}

TEST_F(NmeaParserTest, SentenceWaitsForItsLf) {
    std::string s = Gga(12);
    EXPECT_EQ(Parse(s.substr(0, s.size() - 1)), 0);
    EXPECT_EQ(info.sentenceMask, 0);
    EXPECT_EQ(Parse("\n"), 1);
    EXPECT_EQ(info.utcTime.hour, 12);
}

TEST_F(NmeaParserTest, SentenceArrivingByteByByte) {
    std::string s = Gga(7) + Gga(8);
    int applied = 0;
    for (char c : s) applied += Parse(std::string(1, c));
    EXPECT_EQ(applied, 2);
    EXPECT_EQ(info.utcTime.hour, 8);
}

TEST_F(NmeaParserTest, ConsumedButNotApplied) {
    struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"wrong checksum", "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*00\r\n"},
        {"type not in the table", Sentence("GPTXT,01,01,01,ANTENNA OK")},
        {"gn vtg is not parsed", Sentence("GNVTG,286.35,T,,M,0.00,N,0.00,K,A")},
        {"rejected by its parser", Sentence("GPGGA,,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,")},
    };
    for (const auto& c : cases) {
        NmeaInfo before = info;
        EXPECT_EQ(Parse(c.bytes), 0) << c.name;
        EXPECT_EQ(Held(), "\n") << c.name;
        EXPECT_EQ(std::memcmp(&before, &info, sizeof info), 0) << c.name;
        EXPECT_EQ(parser->firstNode, nullptr) << c.name;
    }
}

TEST_F(NmeaParserTest, GarbageAndStarlessSentencesAreSkipped) {
    EXPECT_EQ(Parse("noise without a dollar\r\n" + Gga(1)), 1);
    EXPECT_EQ(Parse("$GPGGA,123519,4807.038,N,01131"), 0);  // cut off, no '*'
    EXPECT_EQ(Parse(Gga(2)), 1);                            // skipped at the next '$'
    EXPECT_EQ(info.utcTime.hour, 2);
}

TEST_F(NmeaParserTest, ImpossibleTailDoesNotHoldBackLaterSentences) {
    // Real receiver output: a GSA run into the next sentence right after its checksum.
    std::string runOn = Sentence("GPGSA,A,1,,,,,,,,,,,,,,,", "") + Gga(5);
    EXPECT_EQ(Parse(runOn), 1);
    EXPECT_EQ(info.utcTime.hour, 5);
    // Junk after the checksum, then good sentences in later pushes.
    EXPECT_EQ(Parse(Sentence("GPGSA,A,1,,,,,,,,,,,,,,,", "0,*4E\r\n")), 0);
    EXPECT_EQ(Parse(Gga(6)), 1);
    EXPECT_EQ(info.utcTime.hour, 6);
    // CR followed by something other than LF.
    EXPECT_EQ(Parse(Sentence("GPGSA,A,1,,,,,,,,,,,,,,,", "\rX") + Gga(9)), 1);
    EXPECT_EQ(info.utcTime.hour, 9);
    EXPECT_LT(parser->bufferUsed, 2);
}

TEST_F(NmeaParserTest, FullBufferIsEmptiedBeforeAppending) {
    std::string held = "$GPGGA," + std::string(993, '1');  // 1000 bytes, never completes
    EXPECT_EQ(Parse(held), 0);
    EXPECT_EQ(parser->bufferUsed, 1000);
    std::string s = Gga(3);  // 1000 + its 79 bytes would reach the size
    EXPECT_EQ(Parse(s), 1);  // the held partial sentence is lost, the new one stands alone
    EXPECT_EQ(info.utcTime.hour, 3);

    nmea_parser_buff_clear(parser.get());
    EXPECT_EQ(Parse(std::string(1023 - 24, 'x')), 0);
    EXPECT_EQ(parser->bufferUsed, 999);
    EXPECT_EQ(nmea_parser_real_push(parser.get(), "yyyyyyyyyyyyyyyyyyyyyyyyy", 25), 0);
    EXPECT_EQ(parser->bufferUsed, 25);  // 999 + 25 reached 1024: emptied first
}

TEST_F(NmeaParserTest, BufferSizedChunkWithoutSentenceFillsTheBufferExactly) {
    EXPECT_EQ(Parse(std::string(1024, 'x')), 0);
    EXPECT_EQ(parser->bufferUsed, 1024);
    EXPECT_EQ(Parse(Gga(3)), 1);  // the full buffer is emptied before the sentence goes in
    EXPECT_EQ(info.utcTime.hour, 3);
    EXPECT_EQ(parser->bufferUsed, 1);
}

TEST_F(NmeaParserTest, LongPushIsFedInBufferSizedChunks) {
    // A at the start, B across the border at 1024, C across 2048, D in the last chunk.
    // The second chunk finds 24 bytes of B held: 24 + 1024 reaches the size, B is
    // lost. The third (952 bytes) fits behind the 28 held bytes of C: C survives.
    std::string a = Gga(1), b = Gga(2), c = Gga(3), d = Gga(4);
    std::string data = a;
    data += std::string(1000 - data.size(), 'g') + b;
    data += std::string(2020 - data.size(), 'g') + c;
    data += std::string(3000 - d.size() - 10 - data.size(), 'g') + d + std::string(10, 'g');
    ASSERT_EQ(data.size(), 3000u);
    std::vector<int> hours;
    nmea_parser_push(parser.get(), data.data(), static_cast<int>(data.size()));
    void* record = nullptr;
    while (nmea_parser_pop(parser.get(), &record) == NMEA_GPGGA) {
        hours.push_back(static_cast<NmeaGGA*>(record)->time.hour);
        std::free(record);
    }
    EXPECT_EQ(hours, (std::vector<int>{1, 3, 4}));

    // The chunk results add up: chunk 1 consumes up to B's '$' (1000), chunk 2 from the
    // rest of B up to C's '$' (2020 - 1024), chunk 3 all it holds but the LF and the
    // garbage behind D.
    Parser other;
    int consumed = nmea_parser_push(other.get(), data.data(), static_cast<int>(data.size()));
    EXPECT_EQ(other->bufferUsed, 11);
    EXPECT_EQ(consumed, 1000 + (2020 - 1024) + (28 + 952 - 11));
    EXPECT_EQ(nmea_parser_top(other.get()), NMEA_GPGGA);
    nmea_parser_queue_clear(other.get());
}

TEST_F(NmeaParserTest, QueueOperations) {
    std::string bytes = Sentence("GNGSA,A,3,02,07,,,,,,,,,,,1.5,0.9,1.2,1") +
                        Sentence("GNRMC,055234.000,A,4739.71890,N,12219.58362,W,0.00,286.35,050826,,,A,V") +
                        Sentence("BDGSV,1,1,03,13,19,043,17,27,38,127,33,37,36,091,24,0");
    ASSERT_GT(nmea_parser_push(parser.get(), bytes.data(), static_cast<int>(bytes.size())), 0);
    // GN sentences are queued under their GP codes, BeiDou GSV under its own.
    EXPECT_EQ(nmea_parser_top(parser.get()), NMEA_GPGSA);
    void* record = nullptr;
    EXPECT_EQ(nmea_parser_peek(parser.get(), &record), NMEA_GPGSA);
    ASSERT_NE(record, nullptr);
    EXPECT_DOUBLE_EQ(static_cast<NmeaGSA*>(record)->VDOP, 1.2);
    EXPECT_EQ(nmea_parser_drop(parser.get()), NMEA_GPGSA);
    void* rmc = nullptr;
    EXPECT_EQ(nmea_parser_pop(parser.get(), &rmc), NMEA_GPRMC);
    ASSERT_NE(rmc, nullptr);
    EXPECT_EQ(static_cast<NmeaRMC*>(rmc)->time.year, 126);
    std::free(rmc);
    EXPECT_EQ(parser->firstNode, parser->lastNode);
    EXPECT_EQ(nmea_parser_top(parser.get()), NMEA_BDGSV);
    EXPECT_EQ(nmea_parser_queue_clear(parser.get()), 1);
    EXPECT_EQ(parser->firstNode, nullptr);
    EXPECT_EQ(parser->lastNode, nullptr);
    record = &info;
    EXPECT_EQ(nmea_parser_peek(parser.get(), &record), 0);
    EXPECT_EQ(record, &info);  // untouched when empty
    EXPECT_EQ(nmea_parser_pop(parser.get(), &record), 0);
    EXPECT_EQ(nmea_parser_drop(parser.get()), 0);
    EXPECT_EQ(nmea_parser_top(parser.get()), 0);
}

TEST_F(NmeaParserTest, GnSentencesAreAppliedWithTheGpConverters) {
    std::string bytes = Sentence("GNGGA,055234.200,4739.71890,N,12219.58362,W,1,14,0.9,76.5,M,-21.6,M,,") +
                        Sentence("GNGSA,A,3,02,07,,,,,,,,,,,1.5,0.9,1.2,1") +
                        Sentence("GNRMC,055234.000,A,4739.71890,N,12219.58362,W,0.00,286.35,050826,,,A,V");
    EXPECT_EQ(Parse(bytes), 3);
    EXPECT_EQ(info.sentenceMask, NMEA_MASK_GGA | NMEA_MASK_GSA | NMEA_MASK_RMC);
    EXPECT_EQ(parser->firstNode, nullptr);
}

TEST_F(NmeaParserTest, NothingPushedStillScansWhatIsHeld) {
    std::string s = Gga(4);
    ASSERT_EQ(nmea_parser_real_push(parser.get(), s.data(), 10), 0);
    std::memcpy(parser->buffer + 10, s.data() + 10, s.size() - 10);  // bytes that arrived behind its back
    parser->bufferUsed = static_cast<int>(s.size());
    EXPECT_EQ(nmea_parse(parser.get(), nullptr, 0, &info), 1);
    EXPECT_EQ(nmea_parse(parser.get(), "", -5, &info), 0);
}

}  // namespace
