/*
 * Holds the build identifiers, which compiler definitions can override, and runs the frame's
 * start.
 */
#include "baseapp/baseapp.h"

#include "baseapp/args.h"
#include "baseapp/logger.h"
#include "baseapp/paths.h"

namespace baseapp {

#ifndef RTU_VERSION
#define RTU_VERSION "1.0.0.1"
#endif
#ifndef RTU_BUILD_TIME
#define RTU_BUILD_TIME "2026-01-28T09:45:40"
#endif

const char* const Version = RTU_VERSION;
const char* const BuildTime = RTU_BUILD_TIME;

void ModuleInit() {
    // procArgsParam must have run already, or the program path is empty.
    InitPath(ProgramPath());
    InitLogger("");
}

}  // namespace baseapp
