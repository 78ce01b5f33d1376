// Time texts in the five styles, read and written in the local time zone the test sets.
#include "swapi/xutil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <linux/capability.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Sets TZ for one test and puts the old value back.
class TimeZone : public ::testing::Test {
protected:
    void Use(const char* tz)
    {
        // setenv alone does not change local time; tzset makes the C library reread TZ.
        setenv("TZ", tz, 1);
        tzset();
    }
    void SetUp() override
    {
        // The pointer from getenv may not survive a later setenv, so the old value is copied into
        // saved.
        const char* old = getenv("TZ");
        hadTz = old != nullptr;
        if (hadTz)
            saved = old;
        // Every test starts from UTC0, whatever the runner's environment has set.
        Use("UTC0");
    }
    void TearDown() override
    {
        if (hadTz)
            setenv("TZ", saved.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    bool hadTz = false;
    std::string saved;
};

struct GrowCase {
    const char* tz;
    const char* style;
    const char* text;
    long long delta;
    const char* expect;  // nullptr: the call fails and leaves the text
};

TEST_F(TimeZone, GrowTable)
{
    // The rows cover reaching the leap day from 23:59:59.999 plus 1 ms, ".5" read as 5 ms,
    // time-only styles wrapping at midnight (23:59:59 plus 2 s gives 00:00:01), and a style name
    // in any case. CST-8 is the POSIX form for UTC+8. The failing rows are a pre-epoch date, the
    // unknown style "hours", and a result whose year needs five digits.
    const GrowCase cases[] = {
        {"UTC0", "datetime(h)", "2024-02-28 23:59:59.999", 1, "2024-02-29 00:00:00.000"},
        {"UTC0", "datetime(h)", "2024-03-01 00:00:00.500", -1000, "2024-02-29 23:59:59.500"},
        {"UTC0", "datetime(h)", "2024-01-01 00:00:00.5", 0, "2024-01-01 00:00:00.005"},  // '.5' is 5 ms
        {"UTC0", "datetime(h)", "2024-01-01 00:00:00.000", -1, "2023-12-31 23:59:59.999"},
        {"UTC0", "DATETIME", "2023-12-31 23:59:30", 45000, "2024-01-01 00:00:15"},
        {"UTC0", "date", "2023-02-28", 86400000, "2023-03-01"},
        {"UTC0", "time", "23:59:59", 2000, "00:00:01"},
        {"UTC0", "time(h)", "00:00:00.250", -500, "23:59:59.750"},
        {"CST-8", "datetime", "2024-01-01 07:59:59", 1000, "2024-01-01 08:00:00"},
        {"UTC0", "datetime", "1969-12-31 23:59:59", 1000, nullptr},  // before the epoch
        {"UTC0", "hours", "23:59:59", 1, nullptr},
        {"UTC0", "datetime", "9999-12-31 23:59:59", 1000, nullptr},  // five-digit year does not fit
    };
    for (const GrowCase& c : cases) {
        Use(c.tz);
        char text[32];
        // The text is rewritten in place, so each row works on a writable 32-byte copy.
        strcpy(text, c.text);
        char* got = xstrtimegrow(text, c.style, c.delta);
        if (c.expect == nullptr) {
            EXPECT_EQ(got, nullptr) << c.text;
            // A failed call must leave the text exactly as it was.
            EXPECT_STREQ(text, c.text);
        } else {
            EXPECT_EQ(got, text) << c.text;
            EXPECT_STREQ(text, c.expect) << c.text << " + " << c.delta;
        }
    }
    EXPECT_EQ(xstrtimegrow(nullptr, "time", 1), nullptr);
}

TEST_F(TimeZone, CompareTable)
{
    struct Case {
        const char* tz;
        const char* a;
        const char* b;
        const char* style;
        int result;
        long long diff;
    };
    // diff is a minus b in milliseconds, and a NULL side counts as the epoch: "2024-01-01
    // 00:00:00" against NULL gives 1704067200000. In CST-8 the same local midnight is 8 h earlier
    // in UTC. The result is 1 for success even when a is earlier, and 0 for failure.
    const Case cases[] = {
        {"UTC0", "2024-01-01", "2023-12-31", "date", 1, 86400000LL},
        {"UTC0", "2023-12-31", "2024-01-01", "date", 1, -86400000LL},
        {"UTC0", "2024-01-01 00:00:00", nullptr, "datetime", 1, 1704067200000LL},
        {"CST-8", "2024-01-01 00:00:00", nullptr, "datetime", 1, 1704067200000LL - 8 * 3600000LL},
        {"UTC0", nullptr, "1970-01-01 00:00:01.250", "datetime(h)", 1, -1250},
        {"UTC0", "2040-01-01", nullptr, "date", 1, 2208988800000LL},  // past the 32-bit seconds range
        {"UTC0", "12:00:00.100", "11:59:59.900", "time(h)", 1, 200},
        {"UTC0", "1969-12-31", nullptr, "date", 0, 0},
        {"UTC0", "2024-01-01", nullptr, "week", 0, 0},
    };
    for (const Case& c : cases) {
        Use(c.tz);
        // The sentinel 12345 must survive a failed compare, since diff is then left unwritten.
        int64_t diff = 12345;
        EXPECT_EQ(xstrtimecmp(c.a, c.b, c.style, &diff), c.result) << (c.a ? c.a : "NULL");
        EXPECT_EQ(diff, c.result ? c.diff : 12345) << (c.a ? c.a : "NULL");
    }
    // A null diff pointer is accepted, and the result still reports success.
    EXPECT_EQ(xstrtimecmp("2024-01-01", "2024-01-02", "date", nullptr), 1);
}

TEST_F(TimeZone, FromAndToBrokenDownTime)
{
    tm t{};
    int16_t ms = 0;
    // The style name matches regardless of case. tm_year counts from 1900 and tm_mon from 0, so
    // 2024-02 gives 124 and 1.
    ASSERT_EQ(xstrtotm("2024-02-29 13:04:05.678", &t, &ms, "Datetime(H)"), &t);
    EXPECT_EQ(t.tm_year, 124);
    EXPECT_EQ(t.tm_mon, 1);
    EXPECT_EQ(t.tm_mday, 29);
    EXPECT_EQ(t.tm_hour, 13);
    EXPECT_EQ(t.tm_sec, 5);
    EXPECT_EQ(ms, 678);

    char buf[32];
    strcpy(buf, "untouched");
    // A negative ms, an unknown style, and year 13900 (tm_year 12000) are all refused, and buf is
    // left untouched.
    EXPECT_EQ(xstrfromtm(buf, &t, -1, "datetime(h)"), nullptr);
    EXPECT_EQ(xstrfromtm(buf, &t, 5, "fortnight"), nullptr);
    tm wide = t;
    wide.tm_year = 12000;
    EXPECT_EQ(xstrfromtm(buf, &wide, 5, "date"), nullptr);
    EXPECT_STREQ(buf, "untouched");
    // The ms argument is written zero-padded to three digits, so 7 gives ".007". The 678 parsed
    // earlier plays no part.
    EXPECT_EQ(xstrfromtm(buf, &t, 7, "time(h)"), buf);
    EXPECT_STREQ(buf, "13:04:05.007");

    // A clock reading is put on today's local date; fields not in the text keep theirs.
    Use("CST-8");
    tm clock{};
    clock.tm_sec = 42;
    // For the time style the date comes from today's local date in CST-8. tm_sec stays 42 because
    // "07:30" has no seconds.
    ASSERT_EQ(xstrtotm("07:30", &clock, &ms, "time"), &clock);
    const time_t now = time(nullptr);
    tm today{};
    localtime_r(&now, &today);
    EXPECT_EQ(clock.tm_mday, today.tm_mday);
    EXPECT_EQ(clock.tm_year, today.tm_year);
    EXPECT_EQ(clock.tm_hour, 7);
    EXPECT_EQ(clock.tm_min, 30);
    EXPECT_EQ(clock.tm_sec, 42);
    // A null style is refused.
    EXPECT_EQ(xstrtotm("07:30", &clock, &ms, nullptr), nullptr);
}

TEST_F(TimeZone, CurrentTimeInEachStyle)
{
    Use("CST-8");
    const struct {
        const char* style;
        size_t length;
    } styles[] = {{"datetime", 19}, {"DateTime(h)", 23}, {"date", 10}, {"TIME", 8}, {"time(h)", 12}};
    for (const auto& s : styles) {
        char buf[32];
        ASSERT_EQ(xstrgettime(buf, s.style), buf) << s.style;
        EXPECT_EQ(strlen(buf), s.length) << s.style;
    }
    // The text is local time: read back in the same zone it names the present.
    char buf[32];
    ASSERT_EQ(xstrgettime(buf, "datetime(h)"), buf);
    int64_t ms = 0;
    ASSERT_EQ(xstrtimecmp(buf, nullptr, "datetime(h)", &ms), 1);
    // The 2000 ms tolerance covers time() truncating to whole seconds and the gap between the two
    // readings.
    EXPECT_LE(std::llabs(ms - static_cast<int64_t>(time(nullptr)) * 1000), 2000) << buf;

    strcpy(buf, "untouched");
    EXPECT_EQ(xstrgettime(buf, "hours"), nullptr);
    EXPECT_STREQ(buf, "untouched");
    EXPECT_EQ(xstrgettime(nullptr, "time"), nullptr);
}

// Runs the refusals in a child that has given up CAP_SYS_TIME first, so even a wrong
// refusal can never move this machine's clock.
TEST(SetLocalTime, RefusesBadTextsBeforeTouchingTheClock)
{
    // Forking confines the dropped capability to the child, so the test process keeps its own
    // capabilities.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A version 3 header takes two data elements. CAP_SYS_TIME / 32 picks the element and % 32
        // picks the bit.
        __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (syscall(SYS_capget, &hdr, data) != 0)
            _exit(90);
        data[CAP_SYS_TIME / 32].effective &= ~(1u << (CAP_SYS_TIME % 32));
        data[CAP_SYS_TIME / 32].permitted &= ~(1u << (CAP_SYS_TIME % 32));
        // The capability is cleared from both effective and permitted, so the child cannot take it
        // back.
        if (syscall(SYS_capset, &hdr, data) != 0)
            _exit(91);
        const struct {
            const char* text;
            int err;
        } cases[] = {{"12x", EINVAL},  {"2147483648", ERANGE}, {"", EINVAL},    {"   ", EINVAL},
                     {"-5", EINVAL},   {"99999999999999999999", ERANGE}, {"1 ", EINVAL}};
        int code = 0;
        for (const auto& c : cases) {
            // The exit status names the first failing row by its 1-based number. 50 means the NULL
            // check failed.
            ++code;
            errno = 0;
            if (xsetlocaltime(c.text) != -1 || errno != c.err)
                _exit(code);
        }
        if (xsetlocaltime(nullptr) != -1)
            _exit(50);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "case number that failed (90/91: could not drop the clock capability)";
}

}  // namespace
