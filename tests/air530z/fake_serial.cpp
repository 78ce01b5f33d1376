/*
 * Stands in for the serial port layer in tests with one in-process port. serial_open records each
 * request and returns a context holding the driver's callbacks and receive buffer. Deliver feeds
 * bytes into that buffer one at a time and runs the receive callback after each byte, and Idle
 * runs the idle callback. Opens, sends and closes are recorded under a mutex for the test to read
 * back, and FailOpens makes the next opens fail. Only one port may be open at a time.
 */
#include "air530z/fake_serial.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "swapi/subjects/serial/recv_buffer.h"
#include "swapi/subjects/serial/serial.h"

struct SerialPortContext {
    std::string device;
    int32_t baud = 0;
    SerialCallback recvCallback = nullptr;
    SerialCallback idleCallback = nullptr;
    void* callbackArg = nullptr;
    char logPrefix[192] = {};
    uint8_t recvBuffer[SERIAL_RECV_BUFFER_SIZE + 1] = {};  // a zero after the last byte, always
    int32_t recvBufferBytes = 0;
};

namespace {

std::mutex g_serialMu;  // the test's threads may send while another one delivers
// The one open port, or null when none is open.
SerialPortContext* g_port = nullptr;
// How many of the coming opens still fail.
int g_failOpens = 0;
std::vector<fakeserial::Open> g_opens;
std::vector<std::string> g_sends;
std::vector<int> g_closes;

}  // namespace

extern "C" SerialPortContext* serial_open(const char* device, int32_t baud, const char* parity,
                                          SerialCallback recvCallback, SerialCallback idleCallback,
                                          void* callbackArg) {
    std::lock_guard lk(g_serialMu);
    g_opens.push_back({device ? device : "", baud, parity ? parity : ""});
    // A refused open is still recorded, and it uses up one of the requested failures.
    if (g_failOpens > 0) {
        --g_failOpens;
        return nullptr;
    }
    // A second open only adds a test failure; it then replaces g_port with the new port.
    EXPECT_EQ(g_port, nullptr) << "the fake serial port is opened twice";
    auto* p = new SerialPortContext;
    p->device = device;
    p->baud = baud;
    p->recvCallback = recvCallback;
    p->idleCallback = idleCallback;
    p->callbackArg = callbackArg;
    // The prefix always says no parity, whatever parity was asked for.
    std::snprintf(p->logPrefix, sizeof p->logPrefix, "[%s:%d(no parity)]", device, baud);
    g_port = p;
    return p;
}

extern "C" void serial_close(SerialPortContext* port, int32_t timeoutMs) {
    std::lock_guard lk(g_serialMu);
    if (port == nullptr) return;
    g_closes.push_back(timeoutMs);
    // Any port passed in is deleted, but g_port is cleared only when the port passed in is the
    // current one.
    if (port == g_port) g_port = nullptr;
    delete port;
}

extern "C" int serial_send_data(SerialPortContext* port, const void* data, int32_t length) {
    std::lock_guard lk(g_serialMu);
    if (port == nullptr) return -1;
    // With a port, every send is recorded and reports its full length as sent.
    g_sends.emplace_back(static_cast<const char*>(data), static_cast<size_t>(length));
    return length;
}

extern "C" const char* serial_get_log_prefix(SerialPortContext* port) {
    return port ? port->logPrefix : nullptr;
}
extern "C" uint8_t* serial_get_recv_buffer(SerialPortContext* port) {
    return port ? port->recvBuffer : nullptr;
}
extern "C" int32_t serial_get_recv_buffer_bytes(SerialPortContext* port) {
    return port ? port->recvBufferBytes : -1;
}

extern "C" void serial_clear_recv_buffer(SerialPortContext* port) {
    if (port == nullptr) return;
    serialbuf::Clear(port->recvBuffer, &port->recvBufferBytes);
}

namespace fakeserial {

// Only the records and the failure count are reset; an open port and its buffer stay as they are.
void Reset() {
    std::lock_guard lk(g_serialMu);
    g_failOpens = 0;
    g_opens.clear();
    g_sends.clear();
    g_closes.clear();
}

void FailOpens(int count) {
    std::lock_guard lk(g_serialMu);
    g_failOpens = count;
}

std::vector<Open> Opens() {
    std::lock_guard lk(g_serialMu);
    return g_opens;
}

std::vector<std::string> Sends() {
    std::lock_guard lk(g_serialMu);
    return g_sends;
}

std::vector<int> Closes() {
    std::lock_guard lk(g_serialMu);
    return g_closes;
}

bool IsOpen() {
    std::lock_guard lk(g_serialMu);
    return g_port != nullptr;
}

void Deliver(std::string_view bytes) {
    SerialPortContext* p;
    {
        std::lock_guard lk(g_serialMu);
        // The lock is released before the callbacks run, so a callback may call serial_send_data,
        // which takes the same non-recursive mutex.
        p = g_port;
    }
    ASSERT_NE(p, nullptr) << "no open port to deliver to";
    // Plain tests per byte, assertions only on a failure: the benchmarks time this loop.
    for (char c : bytes) {
        // Delivery stops at the first byte that would not fit, and the bytes before it stay
        // delivered. The buffer empties only through serial_clear_recv_buffer.
        if (p->recvBufferBytes >= SERIAL_RECV_BUFFER_SIZE) {
            ADD_FAILURE() << "the fake port's buffer is full";
            return;
        }
        p->recvBuffer[p->recvBufferBytes++] = static_cast<uint8_t>(c);
        // Calling back after each byte means the driver sees a line arrive one byte at a time.
        if (p->recvCallback && p->recvCallback(p, p->callbackArg) < 0)
            ADD_FAILURE() << "receive callback below 0";
    }
}

int Idle() {
    SerialPortContext* p;
    {
        std::lock_guard lk(g_serialMu);
        p = g_port;
    }
    // Gives 1 when there is no port or no idle callback.
    if (p == nullptr || p->idleCallback == nullptr) return 1;
    return p->idleCallback(p, p->callbackArg);
}

// Gives a copy of the bytes now buffered, or the empty string when no port is open.
std::string Buffer() {
    std::lock_guard lk(g_serialMu);
    if (g_port == nullptr) return {};
    return std::string(reinterpret_cast<const char*>(g_port->recvBuffer),
                       static_cast<size_t>(g_port->recvBufferBytes));
}

}  // namespace fakeserial
