// rtnetlink in the sandbox's own network namespace: links by name and in a list, the
// up state (veth pairs: this machine may have no dummy links), the address list in the kernel's order, adding
// an address twice.
#include "platform/netlink.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>

#include <algorithm>

#include "platform/exec.h"

namespace {

// Runs `ip` with the given arguments and fails the test on a non-zero status, printing what it
// wrote. An ASSERT in a void helper returns only from the helper, so the calling test carries on.
void ip(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = platform::Run(argv, {platform::Output::Collect});
    ASSERT_TRUE(r.status) << r.output;
}

class Netlink : public testing::Test {
protected:
    // Each test gets a fresh veth pair, tst7 and its peer tst7p; the add fails if an earlier run
    // left tst7 behind.
    void SetUp() override { ip({"link", "add", "tst7", "type", "veth", "peer", "name", "tst7p"}); }
    // Deleting one end of a veth pair removes both ends; the result is ignored, so a test that
    // already deleted tst7 does not fail here.
    void TearDown() override { platform::Run({"ip", "link", "del", "tst7"}); }
};

TEST_F(Netlink, LinkByNameAndItsUpState) {
    auto link = platform::LinkByName("tst7");
    ASSERT_TRUE(link) << link.error().Message();
    EXPECT_EQ(link->name, "tst7");
    EXPECT_GT(link->index, 1);
    // A new veth starts down. The up state is read again by a second lookup, because `link` holds
    // the flags as they were when it was fetched.
    EXPECT_FALSE(link->flags & IFF_UP);
    ASSERT_TRUE(platform::SetLinkUp(*link));
    auto again = platform::LinkByName("tst7");
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->flags & IFF_UP);
}

TEST_F(Netlink, MissingLinkIsAnError) {
    auto link = platform::LinkByName("eth9");
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error().Message(), "link eth9: no such network interface");
}

// The expected list holds exactly these five names, so the namespace must contain only lo and the
// two pairs; sorting drops any dependence on the kernel's order, while a duplicate would still
// break the equality.
TEST_F(Netlink, ListLinksHoldsEveryLinkOnce) {
    ip({"link", "add", "tst70", "type", "veth", "peer", "name", "tst70p"});
    auto links = platform::ListLinks();
    // The second pair is deleted before any assertion, so a failing check cannot leave it behind.
    platform::Run({"ip", "link", "del", "tst70"});
    ASSERT_TRUE(links);
    std::vector<std::string> names;
    for (const auto& l : *links) names.push_back(l.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"lo", "tst7", "tst70", "tst70p", "tst7p"}));
}

TEST_F(Netlink, AddressesInTheKernelsOrderIpv4BeforeIpv6) {
    ip({"link", "set", "tst7", "up"});
    // The IPv6 address is added first yet expected last: the list must give IPv4 before IPv6.
    // nodad skips duplicate address detection so the address is not left tentative.
    ip({"-6", "addr", "add", "fd00::5/64", "dev", "tst7", "nodad"});
    ip({"addr", "add", "10.9.8.7/20", "dev", "tst7"});
    ip({"addr", "add", "10.9.8.8/24", "dev", "tst7"});
    auto link = platform::LinkByName("tst7");
    ASSERT_TRUE(link);
    auto addrs = platform::ListAddrs(*link);
    ASSERT_TRUE(addrs) << addrs.error().Message();
    std::vector<std::string> seen;
    for (const auto& a : *addrs) {
        // The kernel adds an fe80:: address once the link is up; it is skipped because it was not
        // added here.
        if (a.family == AF_INET6 && a.addr[0] == 0xfe) continue;  // the kernel's link-local address
        seen.push_back(platform::AddrText(a) + "/" + std::to_string(a.prefixLen));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"10.9.8.7/20", "10.9.8.8/24", "fd00::5/64"}));
}

TEST_F(Netlink, AddingAnAddressTwiceSaysItIsThere) {
    auto link = platform::LinkByName("tst7");
    ASSERT_TRUE(link);
    auto prefix = platform::ParseCidr("192.168.100.123/24");
    ASSERT_TRUE(prefix);
    auto first = platform::AddAddr(*link, *prefix);
    ASSERT_TRUE(first) << first.error().Message();
    EXPECT_EQ(*first, platform::AddrAdded::Added);
    auto second = platform::AddAddr(*link, *prefix);
    ASSERT_TRUE(second) << second.error().Message();
    EXPECT_EQ(*second, platform::AddrAdded::AlreadyPresent);
    auto shown =
        platform::Run({"ip", "-4", "-o", "addr", "show", "dev", "tst7"}, {platform::Output::Collect});
    EXPECT_NE(shown.output.find("inet 192.168.100.123/24 brd 192.168.100.255"), std::string::npos)
        << shown.output;
}

// `link` keeps the index of a link that no longer exists, so both calls must fail. The pair is
// made again so TearDown has something to delete.
TEST_F(Netlink, AddressOnAVanishedLinkIsAnError) {
    auto link = platform::LinkByName("tst7");
    ASSERT_TRUE(link);
    platform::Run({"ip", "link", "del", "tst7"});
    auto prefix = platform::ParseCidr("10.1.1.1/24");
    ASSERT_TRUE(prefix);
    EXPECT_FALSE(platform::AddAddr(*link, *prefix));
    EXPECT_FALSE(platform::SetLinkUp(*link));
    ip({"link", "add", "tst7", "type", "veth", "peer", "name", "tst7p"});  // for TearDown
}

}  // namespace
