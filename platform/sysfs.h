// Small text files of the kernel (sysfs attributes, GPIO lines).
#pragma once

#include <string>
#include <string_view>

#include "baseapp/error.h"

namespace platform {

// The whole text of a small file (at most 64 KiB are read).
baseapp::Result<std::string> ReadText(const std::string& path);

enum class WriteMode {
    Existing,        // the file must exist; nothing is created or truncated
    CreateTruncate,  // created with mode 0644 when missing, else truncated
};
// `text` in one write; a short write, or a value the kernel refuses at close, fails.
baseapp::Status WriteText(const std::string& path, std::string_view text, WriteMode mode);

// Text with white space removed at both ends.
std::string Trim(std::string_view text);

}  // namespace platform
