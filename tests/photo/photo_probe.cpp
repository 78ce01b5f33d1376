// A second process that asks for a photo: prints the result of DH_TakePhoto or
// HK_TakePhoto ("dh" or "hk") on its own line. It has no cameras of its own, so a free
// lock gives -3 and a lock held by another process -2.
#include <cstdio>
#include <cstring>

#include "dh_takephoto/dh_photo.h"
#include "hk_takephoto/hk_photo.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    int rc;
    if (std::strcmp(argv[1], "dh") == 0) {
        rc = DH_TakePhoto(PhotoFormatBmp, "/nonexistent/probe", 0, nullptr);
    } else if (std::strcmp(argv[1], "hk") == 0) {
        rc = HK_TakePhoto(PhotoFormatBmp, "/nonexistent/probe", 0, nullptr);
    } else {
        return 2;
    }
    std::printf("%d\n", rc);
    return 0;
}
