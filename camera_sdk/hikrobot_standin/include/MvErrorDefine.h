/* Hikrobot MvCameraControl SDK, stand-in: the result codes of the maker's interface
 * that the photo module tells apart, with the maker's names and values. */
#ifndef RTU_STANDIN_MV_ERROR_DEFINE_H
#define RTU_STANDIN_MV_ERROR_DEFINE_H

#define MV_OK 0x00000000
/* No frame came within the fetch time-out. */
#define MV_E_NODATA 0x80000007

#endif
