// camera-start ENABLE_GIGE ETH1_CIDR CAMERA_CIDR: the frame's start (directories beside
// the program, logger, single-instance lock, signal watcher), then camera::ModuleInit
// with the arguments (ENABLE_GIGE "1" or "0"). Prints "camera::ModuleInit: true" or
// "... false" and ends with status 0; 2 for a bad command line.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "baseapp/args.h"
#include "baseapp/baseapp.h"
#include "baseapp/instance.h"
#include "camera/camera.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s 1|0 ETH1_CIDR CAMERA_CIDR\n", argv[0]);
        return 2;
    }
    baseapp::procArgsParam(std::vector<std::string>(argv, argv + argc));
    baseapp::ModuleInit();
    baseapp::SingleInstanceRun();
    const bool ready = camera::ModuleInit(std::string(argv[1]) == "1", argv[2], argv[3]);
    std::printf("camera::ModuleInit: %s\n", ready ? "true" : "false");
    std::fflush(stdout);
    _exit(0);  // the signal watcher may still run
}
