// Serial port: exclusive open, raw line settings, and the receiving thread that feeds
// the drivers' callbacks one byte at a time.
#include "swapi/subjects/serial/serial.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "swapi/subjects/serial/recv_buffer.h"
#include "swapi/swalloc.h"
#include "swapi/swlog.h"
#include "swapi/swtcp.h"
#include "swapi/swthrd.h"
#include "swapi/xutil.h"

namespace {

// The module's source file name: the file of its records and the tag of its memory in an
// installed container.
constexpr char kSource[] = "../swapi/subjects/serial/serial";
constexpr int32_t kBufferSize = SERIAL_RECV_BUFFER_SIZE;
// Two hex digits per buffered byte plus room for the header.
constexpr size_t kDumpTextSize = 2 * static_cast<size_t>(kBufferSize) + 384;
constexpr int32_t kRecvThreadPriority = 50;
constexpr int32_t kRecvThreadStack = 4 * 1024 * 1024;

struct Rate {
    int32_t baud;
    speed_t code;
};

constexpr Rate kRates[] = {
    {0, B0},         {50, B50},       {75, B75},         {110, B110},       {134, B134},
    {150, B150},     {200, B200},     {300, B300},       {600, B600},       {1200, B1200},
    {1800, B1800},   {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},
    {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
};

bool LookUpRate(int32_t baud, speed_t* code) {
    for (const Rate& r : kRates) {
        if (r.baud == baud) {
            *code = r.code;
            return true;
        }
    }
    return false;
}

}  // namespace

struct SerialPortContext {
    int32_t fd;
    char device[128];
    int32_t baud;
    char parity[5];
    struct termios savedTermios;
    uint8_t termiosSaved;
    ThreadControlBlock* recvThrd;
    // One byte more than the buffer holds: it stays zero, so the received bytes
    // always read as a terminated text, also when the buffer is full.
    uint8_t recvBuffer[kBufferSize + 1];
    int32_t recvBufferBytes;
    SerialCallback recvCallback;
    SerialCallback idleCallback;
    char logPrefix[192];
    char* dumpText;
};

namespace {

// Builds the raw line settings for `code` and `parity`; stores the parity's name and
// the log prefix in the port.
void BuildSettings(SerialPortContext* port, speed_t code, const char* parity, termios* t) {
    std::memset(t, 0, sizeof *t);
    t->c_cflag = code | CS8 | CREAD | CLOCAL;
    const char* fmt;
    if (xstrcasecmp(parity, "odd") == 0) {
        t->c_cflag |= PARENB | PARODD;
        t->c_iflag = INPCK;
        std::strcpy(port->parity, "odd");
        fmt = "[%s:%d(odd parity)]";
    } else if (xstrcasecmp(parity, "even") == 0) {
        t->c_cflag |= PARENB;
        t->c_iflag = INPCK;
        std::strcpy(port->parity, "even");
        fmt = "[%s:%d(even parity)]";
    } else {
        t->c_iflag = IGNPAR;
        std::strcpy(port->parity, "no");
        fmt = "[%s:%d(no parity)]";
    }
    cfsetispeed(t, code);
    cfsetospeed(t, code);
    t->c_cc[VTIME] = 1;
    t->c_cc[VMIN] = 0;
    std::snprintf(port->logPrefix, sizeof port->logPrefix, fmt, port->device, port->baud);
}

// Reads bytes as long as they are waiting; returns the pace for the thread loop.
int32_t serial_recvThrd_proc(void* param1, void* callbackArg) {
    auto* port = static_cast<SerialPortContext*>(param1);
    for (;;) {
        if (!sw_thrd_isAlive(port->recvThrd)) return -1;
        fd_set readSet;
        FD_ZERO(&readSet);
        int r = sw_tcp_select(port->fd, &readSet, nullptr, nullptr, 0);
        if (r == 0) return port->idleCallback ? port->idleCallback(port, callbackArg) : 1;
        if (r < 0) {
            if (errno == EINTR) return 1;
            sw_log_writeWithLevel(SW_LOG_FATAL, kSource, __LINE__,
                                  "select error(%s), \"%s\" serial port receiving thread abort!!!",
                                  std::strerror(errno), port->device);
            return -1;
        }
        if (!FD_ISSET(port->fd, &readSet)) return 1;
        if (port->recvBufferBytes >= kBufferSize) {
            sw_log_writeWithLevel(
                SW_LOG_WARN, kSource, __LINE__,
                "\"%s\" serial port receiving buffer overflow, the earliest one byte(%02x) will discard!",
                port->device, port->recvBuffer[0]);
            serialbuf::DropOldest(port->recvBuffer, kBufferSize, &port->recvBufferBytes);
        }
        errno = 0;
        ssize_t n = read(port->fd, port->recvBuffer + port->recvBufferBytes, 1);
        if (n == 1) {
            ++port->recvBufferBytes;
            if (port->recvCallback) {
                int32_t cr = port->recvCallback(port, callbackArg);
                if (cr < 0) return cr;
            }
            continue;
        }
        // The select said readable, so a zero here is not the inter-byte timer: it is
        // the end of file of a line that has gone away (a USB port unplugged, a hung-up
        // terminal). Polling on would find it readable again at once and spin, so it
        // counts as a failed read.
        sw_log_writeWithLevel(
            SW_LOG_FATAL, kSource, __LINE__,
            "read one byte error(ret=%d, errno=%d), \"%s\" serial port receiving thread abort!!!",
            static_cast<int>(n), errno, port->device);
        return -1;
    }
}

}  // namespace

extern "C" {

SerialPortContext* serial_open(const char* device, int32_t baud, const char* parity,
                               SerialCallback recvCallback, SerialCallback idleCallback, void* callbackArg) {
    if (device == nullptr) return nullptr;
    auto* port =
        static_cast<SerialPortContext*>(sw_alloc_object(sizeof(SerialPortContext), kSource, __LINE__));
    if (port == nullptr) return nullptr;
    port->fd = -1;
    std::snprintf(port->device, sizeof port->device, "%s", device);

    termios settings;
    speed_t code;
    port->fd = open(port->device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (port->fd < 0) goto fail;
    if (flock(port->fd, LOCK_EX | LOCK_NB) != 0) goto fail;
    if (tcgetattr(port->fd, &port->savedTermios) != 0) goto fail;
    port->termiosSaved = 1;
    // From here on reads and writes block (reads for at most VTIME).
    if (fcntl(port->fd, F_SETFL, 0) != 0) goto fail;
    port->baud = baud;
    if (!LookUpRate(baud, &code)) goto fail;
    BuildSettings(port, code, parity, &settings);
    if (tcflush(port->fd, TCIOFLUSH) != 0 || tcsetattr(port->fd, TCSANOW, &settings) != 0) goto fail;
    port->dumpText = static_cast<char*>(sw_alloc_object(kDumpTextSize, kSource, __LINE__));
    if (port->dumpText == nullptr) goto fail;
    port->recvCallback = recvCallback;
    port->idleCallback = idleCallback;
    port->recvThrd = sw_thrd_create(port->device, kRecvThreadPriority, kRecvThreadStack, serial_recvThrd_proc,
                                    port, callbackArg);
    if (port->recvThrd == nullptr) goto fail;
    sw_thrd_resume(port->recvThrd);
    return port;

fail:
    serial_close(port, 0);
    return nullptr;
}

void serial_close(SerialPortContext* port, int32_t timeoutMs) {
    if (port == nullptr) return;
    if (port->recvThrd != nullptr) sw_thrd_destroy(port->recvThrd, timeoutMs);
    port->recvThrd = nullptr;
    sw_free_object(port->dumpText, kSource, __LINE__);
    if (port->fd >= 0) {
        if (port->termiosSaved) tcsetattr(port->fd, TCSANOW, &port->savedTermios);
        close(port->fd);  // also releases the exclusive lock
    }
    sw_free_object(port, kSource, __LINE__);
}

int serial_send_data(SerialPortContext* port, const void* data, int32_t length) {
    if (port == nullptr || port->fd < 0) return -1;
    if (length < 0) {
        // As a size_t it would ask write() to read far past the caller's data.
        errno = EINVAL;
        return -1;
    }
    return static_cast<int>(write(port->fd, data, static_cast<size_t>(length)));
}

const char* serial_get_log_prefix(SerialPortContext* port) { return port ? port->logPrefix : nullptr; }

uint8_t* serial_get_recv_buffer(SerialPortContext* port) { return port ? port->recvBuffer : nullptr; }

int32_t serial_get_recv_buffer_bytes(SerialPortContext* port) { return port ? port->recvBufferBytes : -1; }

void serial_clear_recv_buffer(SerialPortContext* port) {
    if (port == nullptr) return;
    serialbuf::Clear(port->recvBuffer, &port->recvBufferBytes);
}

void serial_printf_recv_buffer(SerialPortContext* port, int32_t level) {
    if (port == nullptr || port->dumpText == nullptr) return;
    if (!sw_log_isEnabled(level)) return;  // two hex digits a byte, for a record the frame drops
    int32_t n = port->recvBufferBytes;
    int len = std::snprintf(port->dumpText, kDumpTextSize, "%s the received buffer has %d bytes (hex)",
                            port->logPrefix, static_cast<int>(n));
    if (n == 0) {
        std::snprintf(port->dumpText + len, kDumpTextSize - static_cast<size_t>(len), ".");
    } else {
        std::snprintf(port->dumpText + len, kDumpTextSize - static_cast<size_t>(len), ":\n");
        xstrfromhex(port->recvBuffer, n, port->dumpText, "", "");
    }
    sw_log_writeWithLevel(level, kSource, -1, "%s", port->dumpText);
}

int serial_recvThrd_isAlive(SerialPortContext* port) { return port ? sw_thrd_isAlive(port->recvThrd) : 0; }

void serial_recvThrd_pause(SerialPortContext* port) {
    if (port) sw_thrd_pause(port->recvThrd);
}

void serial_recvThrd_resume(SerialPortContext* port) {
    if (port) sw_thrd_resume(port->recvThrd);
}

}  // extern "C"
