#!/usr/bin/env bash
# The stb headers are read from the folder the build is given (RTU_STB_INCLUDE_DIR), not
# only from the compiler's own search path: a scratch configure of the project is given
# a folder of its own, whose headers only include the ones on the compiler's path after
# it, and every source that uses stb must be preprocessed through that folder.
#   stb_include_test.sh SOURCE_DIR [CMAKE [CMAKE ARGS...]]   (e.g. a cross build's toolchain)
set -euo pipefail
src=$1
cmake=${2:-cmake}
shift $(($# < 2 ? $# : 2))
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
given=$scratch/given
mkdir -p "$given/stb"
for header in stb_image_write.h stb_image.h; do
    printf '#include_next <stb/%s>\n' "$header" >"$given/stb/$header"
done

if ! "$cmake" -S "$src" -B "$scratch/build" -G "Unix Makefiles" -DRTU_BENCH=OFF -DRTU_FUZZ=OFF \
        "-DRTU_STB_INCLUDE_DIR=$given" "$@" >"$scratch/configure.log" 2>&1; then
    cat "$scratch/configure.log"
    echo "FAILED: configure with RTU_STB_INCLUDE_DIR=$given"
    exit 1
fi

status=0
# folder of the build, source there, the stb header it uses
while read -r dir source header; do
    log=$scratch/preprocess.log
    if ! make -C "$scratch/build/$dir" "$source.i" >"$log" 2>&1; then
        cat "$log"
        echo "FAILED: $dir/$source does not preprocess"
        status=1
        continue
    fi
    out=$(find "$scratch/build/$dir" -path "*/$source.i" | head -n 1)
    if grep -q "\"$given/stb/$header\"" "$out"; then
        echo "ok: $dir/$source reads stb/$header from the given folder"
    else
        echo "FAILED: $dir/$source reads stb/$header from elsewhere:"
        grep -o "\"[^\"]*stb/$header\"" "$out" | sort -u
        status=1
    fi
done <<'LIST'
dh_takephoto dh_photo.cpp stb_image_write.h
camera_sdk hikrobot_standin/hikrobot_standin.cpp stb_image_write.h
tests/photo photo_support.cpp stb_image.h
LIST
exit $status
