// The frame's own logger for benchmarks of driver paths: built from a [Log] section, so
// that the driver's records are handled, or dropped, as on the board.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "baseapp/logger.h"

namespace benchlog {

// Builds AppLogger from `section` (for example "Level=info\n"), given as a [Log]
// section in a temporary configuration file.
inline void StartFrameLogger(const std::string& section) {
    char path[] = "/tmp/rtu-bench-log-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) std::abort();
    const std::string text = "[Log]\n" + section;
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
    close(fd);
    baseapp::InitLogger(path);
    unlink(path);
}

}  // namespace benchlog
