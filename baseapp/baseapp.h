// The frame's start: directories and logger.
#pragma once

#include <string>

namespace baseapp {

// InitPath (from the program path), then InitLogger with the default path.
void ModuleInit();

// Build values shown by -v and in the start banner.
extern const char* const Version;
extern const char* const BuildTime;

}  // namespace baseapp
