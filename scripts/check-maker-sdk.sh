#!/usr/bin/env bash
# Compiles the two photo modules against the camera makers' own SDK headers, for this
# machine (x86-64) and for the board (armhf), through the build's RTU_CAMERA_SDK=maker
# path: the headers are laid out as each maker's installer lays them out, and the
# build finds them there. The headers are not ours to ship; give their folders:
#   HUARAY_SDK_INCLUDE=DIR HIKROBOT_SDK_INCLUDE=DIR scripts/check-maker-sdk.sh
# (Huaray: IMVApi.h and IMVDefines.h; Hikrobot: MvCameraControl.h and what it includes.)
# The makers' libraries are stood in for by empty libraries of their names: only the
# modules' objects are built, nothing is linked. Any warning or error fails the check.
# Build folders: build-maker-x86-64/, build-maker-armhf/ (kept, so a rerun is quick).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
: "${HUARAY_SDK_INCLUDE:?give the folder of the Huaray SDK headers (IMVApi.h)}"
: "${HIKROBOT_SDK_INCLUDE:?give the folder of the Hikrobot SDK headers (MvCameraControl.h)}"
for h in "$HUARAY_SDK_INCLUDE/IMVApi.h" "$HIKROBOT_SDK_INCLUDE/MvCameraControl.h"; do
    [ -f "$h" ] || { echo "no $h" >&2; exit 2; }
done
jobs=${RTU_JOBS:-4}
status=0

check() {  # name compiler mvs-folder [cmake args...]
    local name=$1 cc=$2 mvs=$3 dir="$root/build-maker-$1"
    shift 3
    local sdk="$dir/sdk" log="$dir/check.log"
    rm -rf "$sdk"
    mkdir -p "$sdk/HuarayTech/MVviewer/lib" "$sdk/MVS/lib/$mvs"
    cp -r "$HUARAY_SDK_INCLUDE" "$sdk/HuarayTech/MVviewer/include"
    cp -r "$HIKROBOT_SDK_INCLUDE" "$sdk/MVS/include"
    : >"$sdk/empty.c"
    "$cc" -shared -fPIC -o "$sdk/HuarayTech/MVviewer/lib/libMVSDK.so" "$sdk/empty.c"
    "$cc" -shared -fPIC -o "$sdk/MVS/lib/$mvs/libMvCameraControl.so" "$sdk/empty.c"
    echo "== $name: $(basename "$cc"), makers' headers from $HUARAY_SDK_INCLUDE and $HIKROBOT_SDK_INCLUDE"
    if cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRTU_BENCH=OFF -DRTU_CAMERA_SDK=maker \
            -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
            "-DRTU_HUARAY_SDK_ROOT=$sdk/HuarayTech/MVviewer" "-DRTU_HIKROBOT_SDK_ROOT=$sdk/MVS" "$@" >"$log" 2>&1 &&
        cmake --build "$dir" -j "$jobs" --clean-first --target rtu_dh_takephoto_driver rtu_hk_takephoto_driver \
            >>"$log" 2>&1 &&
        ! grep -q "warning:" "$log"; then
        grep -E "RTU_(HUARAY|HIKROBOT)_SDK_(INCLUDE_DIR|LIBRARY):" "$dir/CMakeCache.txt"
        grep -cE "Building CXX object (dh|hk)_takephoto/" "$log" | sed 's/^/objects compiled: /'
        echo "$name: no errors, no warnings"
    else
        grep -E "warning:|error:|Error" "$log" | head -n 40
        echo "$name: FAILED (log: $log)"
        status=1
    fi
}

check x86-64 "${CC:-gcc}" 64
check armhf arm-linux-gnueabihf-gcc armhf -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-armhf.cmake"
exit $status
