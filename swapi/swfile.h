/* Whole-file reads and writes, small file and directory operations, and the path of
 * the running executable. Results: byte counts or 0 / -1 for file operations, 1 / 0 for
 * tests and sw_dir_delete, errno as the platform left it. Nothing is logged.
 * Directory functions read '\' as '/'; their working copy of a path holds at most 259
 * characters. */
#ifndef SWAPI_SWFILE_H
#define SWAPI_SWFILE_H

#include <dirent.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opens path with the fopen mode, writes length bytes of data (none for 0), closes;
 * the bytes written, or -1 (NULL argument, negative length, cannot open, or the
 * close reports that buffered bytes could not be written). The file is opened
 * close-on-exec. A thread ended by force while the open waits ends in the open, with
 * nothing opened; from the open's return to the close it is not cancelled (one ended by
 * force in the write ends after the close). */
int sw_file_update(const char* path, const char* mode, const void* data, int length);
/* Size in bytes (links followed); -1 for NULL, no status, or a size beyond 2^31-1. */
int sw_file_getSize(const char* path);
/* Reads the whole file into buffer, no terminator; bytes read, 0 for an empty file
 * (not opened), -1 for a NULL argument, negative capacity, missing or unopenable file,
 * or a file larger than capacity. Opened and read as sw_file_update writes. */
int sw_file_load(const char* path, const char* mode, void* buffer, int capacity);
/* rename(); 0 or -1. */
int sw_file_rename(const char* from, const char* to);
/* Removes a file or an empty directory; 0 or -1. */
int sw_file_delete(const char* path);
/* 1 when path exists (any kind of file), else 0. */
int sw_file_exists(const char* path);
/* Copies the whole file; bytes copied, or -1 (also when failIfExists and to exists). */
int sw_file_copy(const char* from, const char* to, int failIfExists);

/* 1 when path exists (any kind of file counts), else 0. */
int sw_dir_exists(const char* path);
/* Creates every missing level of path (mode 0755); the number created, -1 for NULL. */
int sw_dir_create(const char* path);
/* Opens a directory stream, or NULL. */
DIR* sw_dir_open(const char* path);
/* The next entry, or NULL at the end (or for a NULL stream). */
struct dirent* sw_dir_read(DIR* dir);
/* Closes the stream; 0 or -1. */
int sw_dir_close(DIR* dir);
/* Deletes the directory and everything in it; symbolic links inside are removed, never
 * followed, and a path that is itself a link is refused. 1 on success, 0 on failure
 * (what was removed before the failure stays removed). */
int sw_dir_delete(const char* path);

/* Pointer just past the last '/' or '\' of path; path itself when it has neither. */
char* xGetPathFileName(const char* path);
/* Directory (with its trailing '/') and file name of the running executable, links
 * resolved, into buffers of at least 260 bytes (either may be NULL); 0, or -1 when
 * "/proc/self/exe" cannot be read or names a path longer than 259 characters. */
int xGetSelfRunningInfo(char* dir, char* name);

#ifdef __cplusplus
}
#endif

#endif
