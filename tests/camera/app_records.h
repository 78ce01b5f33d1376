// The process-wide logger's records as a test sees them: standard output (where the
// logger writes) is sent to a file while the object lives. The logger is set to the
// error level without caller positions, so each record reads
// "[time, PID: n] [error]: message". What was captured is written to the real
// standard output when the object dies.
#pragma once

#include <string>
#include <vector>

namespace camtest {

class AppRecords final {
public:
    AppRecords();
    ~AppRecords();
    AppRecords(const AppRecords&) = delete;
    AppRecords& operator=(const AppRecords&) = delete;

    // The messages of the error records so far, in order.
    std::vector<std::string> Errors() const;
    // Every line written so far.
    std::vector<std::string> Lines() const;

private:
    int savedStdout_ = -1;
    int file_ = -1;
};

// The message of one record line at the error level, or "" when it is not one.
std::string ErrorMessage(const std::string& line);

}  // namespace camtest
