/*
 * Checks the sw_tcp_* socket wrappers against a real connection over 127.0.0.1. The Loopback
 * fixture opens the listener in SetUp, and Connect pairs a client with an accepted server
 * descriptor. TearDown closes whichever of the three descriptors is still open, so a test that
 * closes one itself resets it to -1. The tests pin down network byte order for addresses and
 * ports, errno passed through on failure, and how sw_tcp_select treats its sets and its zero,
 * positive and negative millisecond timeouts. Timed checks go through testutil::QuickestOf with
 * three runs and bound the returned figure, so one delayed run does not fail them.
 */
#include "swapi/swtcp.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "common/late.h"

namespace {

using Clock = std::chrono::steady_clock;

// duration_cast truncates, so a wait of 199.9 ms reads as 199. The lower bounds below are set with
// that in mind.
long long MsSince(Clock::time_point t0)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// A listening socket on 127.0.0.1 with an ephemeral port, made through the wrappers.
class Loopback : public ::testing::Test {
protected:
    void SetUp() override
    {
        listener = sw_tcp_socket();
        ASSERT_GE(listener, 0);
        // The wrapper must hand back a descriptor that already has close-on-exec set.
        ASSERT_TRUE(fcntl(listener, F_GETFD) & FD_CLOEXEC);
        // Port 0 asks the kernel for any free port. The getsockname call below reads which port it
        // chose.
        ASSERT_EQ(sw_tcp_bind(listener, htonl(INADDR_LOOPBACK), 0), 0);
        ASSERT_EQ(sw_tcp_listen(listener, 4), 0);
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len), 0);
        port = sa.sin_port;  // network order, as the wrappers take it
    }
    void TearDown() override
    {
        // A descriptor still at -1 was never opened or was already closed by the test, and is
        // skipped.
        for (int fd : {client, server, listener})
            if (fd >= 0)
                close(fd);
    }
    void Connect()
    {
        client = sw_tcp_socket();
        ASSERT_GE(client, 0);
        ASSERT_EQ(sw_tcp_connect(client, htonl(INADDR_LOOPBACK), port), 0);
        // Passing null out-pointers must still yield the accepted descriptor.
        server = sw_tcp_accept(listener, nullptr, nullptr);
        ASSERT_GE(server, 0);
    }

    int listener = -1;
    int client = -1;
    int server = -1;
    uint16_t port = 0;
};

TEST_F(Loopback, AcceptStoresPeerAddressAndPortInNetworkOrder)
{
    client = sw_tcp_socket();
    ASSERT_EQ(sw_tcp_connect(client, htonl(INADDR_LOOPBACK), port), 0);
    uint32_t addr = 0;
    uint16_t peerPort = 0;
    server = sw_tcp_accept(listener, &addr, &peerPort);
    ASSERT_GE(server, 0);
    sockaddr_in local{};
    socklen_t len = sizeof local;
    ASSERT_EQ(getsockname(client, reinterpret_cast<sockaddr*>(&local), &len), 0);
    EXPECT_EQ(addr, htonl(INADDR_LOOPBACK));
    // The peer port that accept reports must equal the client's own local port, and both are
    // compared in network order without conversion.
    EXPECT_EQ(peerPort, local.sin_port);
}

// The whole check is Connect's ASSERT that accept returned a descriptor despite the null
// out-pointers.
TEST_F(Loopback, AcceptWithoutRoomForThePeerStillGivesTheDescriptor) { Connect(); }

TEST_F(Loopback, FailedAcceptStoresNothing)
{
    int flags = 1;
    // FIONBIO makes the listener non-blocking, so accept with no pending connection fails with
    // EAGAIN instead of blocking the test.
    ASSERT_EQ(sw_tcp_ioctl(listener, FIONBIO, &flags), 0);  // ioctl passes through
    // Sentinel values that the failed accept must leave as they are.
    uint32_t addr = 0xdeadbeef;
    uint16_t peerPort = 0xbeef;
    EXPECT_EQ(sw_tcp_accept(listener, &addr, &peerPort), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(addr, 0xdeadbeefu);
    EXPECT_EQ(peerPort, 0xbeef);
}

TEST_F(Loopback, PortIsNotConverted)
{
    const uint16_t hostOrder = ntohs(port);
    // A port whose two bytes are equal reads the same after swapping, so the test could not tell a
    // converted port from an unconverted one.
    if (hostOrder == port)
        GTEST_SKIP() << "port reads the same in both byte orders";
    // Given in host order, the port lands on the byte-swapped number, where nobody listens.
    client = sw_tcp_socket();
    EXPECT_EQ(sw_tcp_connect(client, htonl(INADDR_LOOPBACK), hostOrder), -1);
    EXPECT_EQ(errno, ECONNREFUSED);
}

TEST_F(Loopback, SendRecvAndShutdown)
{
    Connect();
    EXPECT_EQ(sw_tcp_send(client, "abc", 3), 3);
    char buf[8] = {};
    EXPECT_EQ(sw_tcp_recv(server, buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "abc");
    // The client closes its end, so the server's next recv returns 0 for end of stream.
    EXPECT_EQ(sw_tcp_close(client), 0);
    // Resetting it keeps TearDown from closing the descriptor a second time.
    client = -1;
    EXPECT_EQ(sw_tcp_recv(server, buf, sizeof buf), 0);
}

TEST_F(Loopback, SelectWithZeroMsReturnsAtOnce)
{
    Connect();
    fd_set rd;
    // A zero timeout must only poll: the quickest of three calls has to return within 100 ms with
    // nothing ready.
    EXPECT_LT(testutil::QuickestOf(3,
                                   [&] {
                                       const auto t0 = Clock::now();
                                       EXPECT_EQ(sw_tcp_select(server, &rd, nullptr, nullptr, 0), 0);
                                       return MsSince(t0);
                                   }),
              100);
    // After a timeout the server's bit is cleared in rd, even though the caller never set or
    // zeroed rd.
    EXPECT_FALSE(FD_ISSET(server, &rd));
    ASSERT_EQ(sw_tcp_send(client, "x", 1), 1);
    // Once a byte is pending, the same call reports one ready descriptor and sets its bit.
    EXPECT_EQ(sw_tcp_select(server, &rd, nullptr, nullptr, 1000), 1);
    EXPECT_TRUE(FD_ISSET(server, &rd));
}

TEST_F(Loopback, SelectTimeoutSplitsSecondsAndMilliseconds)
{
    Connect();
    // The whole 1.5 s every time; in the quickest of three not the 1.55 s that a tenth
    // more of the milliseconds part gives.
    const double quickest = testutil::QuickestOf(3, [&] {
        fd_set rd;
        const auto t0 = Clock::now();
        EXPECT_EQ(sw_tcp_select(server, &rd, nullptr, nullptr, 1500), 0);
        // Measured in fractional milliseconds so that a wait of 1500.4 ms is not truncated below
        // the 1500 bound.
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        EXPECT_GE(ms, 1500.0);
        return ms;
    });
    // A result above 1550 would mean the milliseconds part was stretched: 1500 splits into 1 s
    // plus 500 ms.
    EXPECT_LT(quickest, 1550.0);
}

TEST_F(Loopback, SelectWithNegativeMsWaitsForTheDescriptor)
{
    Connect();
    fd_set rd;
    // Taking t0 before the writer thread starts means its 200 ms sleep falls wholly inside the
    // measured wait.
    const auto t0 = Clock::now();  // before the writer starts its sleep
    std::thread writer([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        sw_tcp_send(client, "x", 1);
    });
    // With -1 the call has no timeout and returns only when the writer's byte arrives.
    const int r = sw_tcp_select(server, &rd, nullptr, nullptr, -1);
    const long long ms = MsSince(t0);
    writer.join();
    EXPECT_EQ(r, 1);
    EXPECT_GE(ms, 200);
    // The upper bound only catches a wait that did not end soon after the byte was sent.
    EXPECT_LT(ms, 5000);
}

TEST_F(Loopback, OtherMarksAreClearedAndOnlyReadyConditionsStay)
{
    Connect();
    fd_set rd, wr, ex;
    FD_ZERO(&rd);
    FD_ZERO(&wr);
    FD_ZERO(&ex);
    FD_SET(listener, &rd);  // would be ready if it were still watched
    FD_SET(0, &wr);
    FD_SET(listener, &ex);
    const int pending = sw_tcp_socket();  // a second client makes the listener readable
    ASSERT_EQ(sw_tcp_connect(pending, htonl(INADDR_LOOPBACK), port), 0);
    // Nothing to read on server, but it is writable: one condition.
    EXPECT_EQ(sw_tcp_select(server, &rd, &wr, &ex, 500), 1);
    // Only `server` is watched. The listener has a pending connection, yet its bit is cleared, and
    // so are the bits for descriptor 0.
    EXPECT_FALSE(FD_ISSET(listener, &rd));
    EXPECT_FALSE(FD_ISSET(server, &rd));
    EXPECT_TRUE(FD_ISSET(server, &wr));
    EXPECT_FALSE(FD_ISSET(0, &wr));
    EXPECT_FALSE(FD_ISSET(listener, &ex));
    close(pending);
}

TEST(Select, NoSetsAndZeroMsGivesZero) { EXPECT_EQ(sw_tcp_select(3, nullptr, nullptr, nullptr, 0), 0); }

TEST(Select, ErrorsComeBackAsMinusOneWithErrno)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    close(fds[1]);
    fd_set rd;
    errno = 0;
    // Both pipe ends are already closed, so fds[0] names no open descriptor and select fails with
    // EBADF.
    EXPECT_EQ(sw_tcp_select(fds[0], &rd, nullptr, nullptr, 0), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST(Select, DescriptorOutsideTheSetsIsRefusedWithoutWritingPastThem)
{
    // The guard bytes sit right after the fd_set and are zeroed by the {} initializer. Any write
    // past the set would show up there.
    struct {
        fd_set set;
        unsigned char guard[64];
    } rd{};
    // -1, and every value from FD_SETSIZE up, lies outside what an fd_set can mark.
    for (int fd : {-1, FD_SETSIZE, FD_SETSIZE + 100}) {
        errno = 0;
        EXPECT_EQ(sw_tcp_select(fd, &rd.set, nullptr, nullptr, 0), -1) << fd;
        EXPECT_EQ(errno, EBADF) << fd;
    }
    for (unsigned char g : rd.guard)
        EXPECT_EQ(g, 0);
}

TEST(Wrappers, FailuresPassErrnoThrough)
{
    errno = 0;
    // Each wrapper must return -1 and leave the errno from the failing system call in place.
    EXPECT_EQ(sw_tcp_close(-1), -1);
    EXPECT_EQ(errno, EBADF);
    errno = 0;
    EXPECT_EQ(sw_tcp_listen(-1, 1), -1);
    EXPECT_EQ(errno, EBADF);
    char c;
    errno = 0;
    EXPECT_EQ(sw_tcp_recv(-1, &c, 1), -1);
    EXPECT_EQ(errno, EBADF);
    errno = 0;
    EXPECT_EQ(sw_tcp_send(-1, &c, 1), -1);
    EXPECT_EQ(errno, EBADF);
}

}  // namespace
