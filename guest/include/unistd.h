/* Guest C library: the POSIX calls DOS has an answer for. */
#pragma once

#define F_OK 0
#define X_OK 1
#define W_OK 2
#define R_OK 4

/* 0 when the file or folder is there and may be used as asked (DOS 43h);
 * -1 with errno ENOENT or EACCES. */
int access(const char* name, int mode);
/* Sets the length of the file open under the DOS handle, cutting it or
 * lengthening it with zeros, its position unchanged (DOS 40h with no bytes). */
int ftruncate(int handle, long length);
