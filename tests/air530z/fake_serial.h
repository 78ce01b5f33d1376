// An in-memory serial port for driver tests: serial_open hands out one port whose
// "receiving thread" is the test itself. Deliver() appends bytes one at a time and
// runs the receive callback after each, as the real receiving thread does, so a test
// drives the driver's callback with whole lines, byte by byte, on its own thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fakeserial {

struct Open {
    std::string device;
    int baud;
    std::string parity;
};

// Forgets every open, send and failure setting.
void Reset();
// The next `count` opens fail (NULL).
void FailOpens(int count);
// Opens and sends so far.
std::vector<Open> Opens();
std::vector<std::string> Sends();  // one entry per serial_send_data call
std::vector<int> Closes();         // the time-out of each serial_close of a port
bool IsOpen();
// Receives `bytes` on the open port (a test failure when none is open).
void Deliver(std::string_view bytes);
// One idle call, as the receiving thread makes when nothing is waiting: its result.
int Idle();
// The bytes received and not cleared yet.
std::string Buffer();

}  // namespace fakeserial
