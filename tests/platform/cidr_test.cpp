// Address/prefix texts, networks and masks.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "platform/netlink.h"

namespace {

// The cases cover both families at their extreme prefixes (0, 32, 128) and a set of rejections: a
// prefix one past the family's width, no slash, an empty, negative or half-numeric prefix, an
// octet above 255, an empty address and a name. Every rejection must carry the same message,
// "invalid CIDR address: " followed by the whole input text.
TEST(Cidr, ParseKeepsTheHostAddressAndThePrefix) {
    struct Case {
        const char* text;
        bool ok;
        int family;
        const char* addr;
        int prefix;
    } cases[] = {
        {"192.168.100.123/24", true, AF_INET, "192.168.100.123", 24},
        {"10.0.0.1/0", true, AF_INET, "10.0.0.1", 0},
        {"10.0.0.1/32", true, AF_INET, "10.0.0.1", 32},
        {"fd00::1/64", true, AF_INET6, "fd00::1", 64},
        {"fd00::1/128", true, AF_INET6, "fd00::1", 128},
        {"10.0.0.1/33", false, 0, "", 0},
        {"fd00::1/129", false, 0, "", 0},
        {"10.0.0.1", false, 0, "", 0},
        {"10.0.0.1/", false, 0, "", 0},
        {"10.0.0.1/-1", false, 0, "", 0},
        {"10.0.0.1/2x", false, 0, "", 0},
        {"300.0.0.1/8", false, 0, "", 0},
        {"/24", false, 0, "", 0},
        {"camera/24", false, 0, "", 0},
    };
    for (const auto& c : cases) {
        auto p = platform::ParseCidr(c.text);
        // ASSERT ends the test at the first case whose success is wrong, because the checks below
        // would read a value that is not there.
        ASSERT_EQ(p.has_value(), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_EQ(p.error().Message(), std::string("invalid CIDR address: ") + c.text);
            continue;
        }
        EXPECT_EQ(p->family, c.family) << c.text;
        EXPECT_EQ(platform::AddrText(*p), c.addr) << c.text;
        EXPECT_EQ(p->prefixLen, c.prefix) << c.text;
    }
}

TEST(Cidr, NetworkClearsTheHostBits) {
    struct Case {
        const char* text;
        const char* net;
    } cases[] = {
        {"192.168.100.123/24", "192.168.100.0"},
        {"192.168.100.123/25", "192.168.100.0"},
        {"192.168.100.200/25", "192.168.100.128"},
        {"10.1.2.3/32", "10.1.2.3"},
        {"10.1.2.3/0", "0.0.0.0"},
        {"fd00::1:2/112", "fd00::1:0"},
    };
    for (const auto& c : cases) {
        auto p = platform::ParseCidr(c.text);
        ASSERT_TRUE(p) << c.text;
        EXPECT_EQ(platform::AddrText(platform::NetworkOf(*p)), c.net) << c.text;
    }
}

TEST(Cidr, DottedMask) {
    struct Case {
        int prefix;
        const char* mask;
    } cases[] = {{0, "0.0.0.0"},         {1, "128.0.0.0"},        {8, "255.0.0.0"},
                 {24, "255.255.255.0"},  {25, "255.255.255.128"}, {31, "255.255.255.254"},
                 {32, "255.255.255.255"}};
    // The prefix sets that many leading one bits: 25 leaves one bit in the last octet (128), and
    // 31 leaves seven (254).
    for (const auto& c : cases) EXPECT_EQ(platform::DottedMask(c.prefix), c.mask) << c.prefix;
}

}  // namespace
