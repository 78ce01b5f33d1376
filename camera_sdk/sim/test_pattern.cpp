/*
 * Produces the test pattern, whose every pixel follows from its position, the frame size and the
 * frame number, so ExpectedRgb predicts any converted pixel. FillFrame lays a frame out in one of
 * four pixel types with padding set to kPaddingByte, FrameBytes sizes it, and ConvertToRgb8 turns
 * it into packed RGB8 without padding. A square of kMarkBlock pixels at the top left carries the
 * frame number's mark.
 */
#include "camera_sdk/sim/test_pattern.h"

#include <cstring>

namespace camsim {

namespace {

uint8_t ramp(uint32_t position, uint32_t extent) {
    // Maps 0..extent-1 onto 0..255: for extent 64, position 32 gives 8160/63 = 129 and 63 gives
    // 255. An extent of 0 or 1 gives 0 rather than a division by zero.
    return extent <= 1 ? 0 : static_cast<uint8_t>((static_cast<uint64_t>(position) * 255u) / (extent - 1));
}

bool inMark(uint32_t x, uint32_t y) { return x < kMarkBlock && y < kMarkBlock; }

Rgb colourAt(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint64_t frameNumber) {
    if (inMark(x, y)) {
        const uint8_t m = FrameMark(frameNumber);
        return {m, m, m};
    }
    const uint8_t r = ramp(x, width);
    const uint8_t g = ramp(y, height);
    // Blue never underflows: at most 127 + 63 is taken off, so white corners give 65.
    return {r, g, static_cast<uint8_t>(255 - r / 2 - g / 4)};
}

uint8_t monoAt(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint64_t frameNumber) {
    if (inMark(x, y)) return FrameMark(frameNumber);
    // The sum is done in int, so 255 + 255 does not wrap before halving.
    return static_cast<uint8_t>((ramp(x, width) + ramp(y, height)) / 2);
}

}  // namespace

uint32_t BytesPerPixel(uint32_t pixelType) {
    switch (pixelType) {
        case kMono8:
            return 1;
        case kMono16:
            return 2;
        case kRgb8:
        case kBgr8:
            return 3;
        default:
            return 0;
    }
}

// Wraps modulo 256: frame 1 gives 60, frame 7 gives 44, and the marks repeat every 32 frames.
uint8_t FrameMark(uint64_t frameNumber) { return static_cast<uint8_t>(frameNumber * 40 + 20); }

Rgb ExpectedRgb(uint32_t pixelType, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                uint64_t frameNumber) {
    if (pixelType == kMono8 || pixelType == kMono16) {
        const uint8_t v = monoAt(x, y, width, height, frameNumber);
        return {v, v, v};
    }
    return colourAt(x, y, width, height, frameNumber);
}

size_t FrameBytes(uint32_t pixelType, uint32_t width, uint32_t height, uint32_t paddingX, uint32_t paddingY) {
    // Mono16, width 64, paddingX 4, height 48, paddingY 10: stride 132 and 6346 bytes. An unknown
    // type has 0 bytes per pixel, leaving only the padding.
    const size_t stride = static_cast<size_t>(width) * BytesPerPixel(pixelType) + paddingX;
    return stride * height + paddingY;
}

void FillFrame(uint32_t pixelType, uint32_t width, uint32_t height, uint32_t paddingX, uint32_t paddingY,
               uint64_t frameNumber, uint8_t* out) {
    const size_t total = FrameBytes(pixelType, width, height, paddingX, paddingY);
    // Padding and the pixels of an unknown type keep this byte.
    std::memset(out, kPaddingByte, total);
    const uint32_t bpp = BytesPerPixel(pixelType);
    const size_t stride = static_cast<size_t>(width) * bpp + paddingX;
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* p = out + stride * y;
        for (uint32_t x = 0; x < width; ++x, p += bpp) {
            switch (pixelType) {
                case kMono8:
                    p[0] = monoAt(x, y, width, height, frameNumber);
                    break;
                case kMono16:  // low byte: detail below the 8-bit picture
                    // The high byte carries the picture, which ConvertToRgb8 reads.
                    p[0] = static_cast<uint8_t>(x * 7 + y);
                    p[1] = monoAt(x, y, width, height, frameNumber);
                    break;
                case kRgb8: {
                    const Rgb c = colourAt(x, y, width, height, frameNumber);
                    p[0] = c.r, p[1] = c.g, p[2] = c.b;
                    break;
                }
                case kBgr8: {
                    const Rgb c = colourAt(x, y, width, height, frameNumber);
                    p[0] = c.b, p[1] = c.g, p[2] = c.r;
                    break;
                }
                default:
                    break;
            }
        }
    }
}

bool ConvertToRgb8(uint32_t pixelType, const uint8_t* src, uint32_t width, uint32_t height, uint32_t paddingX,
                   uint8_t* dst) {
    const uint32_t bpp = BytesPerPixel(pixelType);
    // An unknown type writes nothing and fails.
    if (bpp == 0) return false;
    const size_t stride = static_cast<size_t>(width) * bpp + paddingX;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* p = src + stride * y;
        for (uint32_t x = 0; x < width; ++x, p += bpp, dst += 3) {
            switch (pixelType) {
                case kMono8:
                    dst[0] = dst[1] = dst[2] = p[0];
                    break;
                case kMono16:
                    dst[0] = dst[1] = dst[2] = p[1];
                    break;
                case kRgb8:
                    dst[0] = p[0], dst[1] = p[1], dst[2] = p[2];
                    break;
                // Only kBgr8 reaches here, the single remaining type with a nonzero size.
                default:  // kBgr8
                    dst[0] = p[2], dst[1] = p[1], dst[2] = p[0];
                    break;
            }
        }
    }
    return true;
}

}  // namespace camsim
