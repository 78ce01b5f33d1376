// The picture every simulated camera shows, in the pixel formats the stand-ins offer,
// and what a correct conversion to 8-bit RGB makes of it. Smooth ramps keep JPEG
// close to the source; the flat 16x16 block at the top left carries a mark that tells
// the frame number, so a test can see which frame was saved.
#pragma once

#include <cstddef>
#include <cstdint>

namespace camsim {

// GenICam pixel format numbers of the formats the simulated cameras deliver.
inline constexpr uint32_t kMono8 = 0x01080001;
inline constexpr uint32_t kMono16 = 0x01100007;  // little endian, the picture in the high byte
inline constexpr uint32_t kRgb8 = 0x02180014;
inline constexpr uint32_t kBgr8 = 0x02180015;

// Side of the block at the top left that holds the frame mark.
inline constexpr uint32_t kMarkBlock = 16;
// Value written into line and frame padding, so that a reader that does not skip it shows.
inline constexpr uint8_t kPaddingByte = 0xEE;

struct Rgb {
    uint8_t r, g, b;
};

// Bytes per pixel of a format, 0 for a format the simulation does not know.
uint32_t BytesPerPixel(uint32_t pixelType);

// The mark of frame `frameNumber` (frames count from 1).
uint8_t FrameMark(uint64_t frameNumber);

// The pixel at (x, y) of frame `frameNumber` as 8-bit RGB, as a correct conversion of
// the frame gives it; for the mono formats the three channels are equal.
Rgb ExpectedRgb(uint32_t pixelType, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                uint64_t frameNumber);

// Bytes of one frame: lines of width * bytes per pixel + paddingX, then paddingY bytes.
size_t FrameBytes(uint32_t pixelType, uint32_t width, uint32_t height, uint32_t paddingX, uint32_t paddingY);

// Fills `out` (FrameBytes long) with frame `frameNumber`.
void FillFrame(uint32_t pixelType, uint32_t width, uint32_t height, uint32_t paddingX, uint32_t paddingY,
               uint64_t frameNumber, uint8_t* out);

// Converts a frame to packed 8-bit RGB (width * height * 3 bytes at `dst`), skipping
// the line padding. False for an unknown format.
bool ConvertToRgb8(uint32_t pixelType, const uint8_t* src, uint32_t width, uint32_t height, uint32_t paddingX,
                   uint8_t* dst);

}  // namespace camsim
