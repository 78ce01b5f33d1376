/* The Huaray photo module's hold on the kernel's USB file-system memory limit
 * (/sys/module/usbcore/parameters/usbfs_memory_mb, in MB). Plain C interface,
 * exported by the program. */
#ifndef RTU_DH_TAKEPHOTO_DH_USBFS_MEM_H
#define RTU_DH_TAKEPHOTO_DH_USBFS_MEM_H

#ifdef __cplusplus
extern "C" {
#endif

/* The current limit in MB, from the first line of the parameter file (at most
 * 255 characters of it read); -1 when it cannot be read or is not a number. */
int DH_GetSysUsbfsMemCurrentSize(void);
/* Writes mb and a newline to the parameter file: 0 when all of it was written, -1
 * otherwise (a negative mb, a file that cannot be opened, a short or refused write). */
int DH_SetSysUsbfsMemSize(int mb);

#ifdef __cplusplus
}
#endif

#endif
