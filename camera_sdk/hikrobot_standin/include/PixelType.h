/* Hikrobot MvCameraControl SDK, stand-in: the GenICam pixel types of the simulated
 * cameras under the maker's names and values. The maker's list runs from -1 to values
 * above 0x80000000, so the type is 64 bits wide; the last entry keeps it so here. */
#ifndef RTU_STANDIN_MV_PIXEL_TYPE_H
#define RTU_STANDIN_MV_PIXEL_TYPE_H

#include <stdint.h>

enum MvGvspPixelType {
    PixelType_Gvsp_Undefined = -1,
    PixelType_Gvsp_Mono8 = 0x01080001,
    PixelType_Gvsp_Mono16 = 0x01100007,
    PixelType_Gvsp_RGB8_Packed = 0x02180014,
    PixelType_Gvsp_BGR8_Packed = 0x02180015,
    PixelType_Gvsp_HB_Mono8 = 0x81080001
};

#endif
