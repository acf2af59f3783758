/* access, ftruncate and kbhit over DOS: file attributes (43h), a write of
 * no bytes, and the input status (0Bh). */
#include <conio.h>
#include <errno.h>
#include <qln/dos.h>
#include <unistd.h>

int access(const char* name, int mode)
{
    struct qln_regs r = {0x4300, 0, 0, (uint32_t)name, 0, 0, 0};
    qln_int21(&r);
    if (r.carry) {
        errno = (r.eax & 0xFFFF) == 5 ? EACCES : ENOENT;
        return -1;
    }
    if ((mode & W_OK) && (r.ecx & 0x01)) { /* read-only */
        errno = EACCES;
        return -1;
    }
    return 0;
}

int ftruncate(int handle, long length)
{
    const long position = dos_seek(handle, 0, 1);
    if (position < 0 || length < 0 || dos_seek(handle, length, 0) < 0) {
        errno = EINVAL;
        return -1;
    }
    struct qln_regs r = {0x4000, (uint32_t)handle, 0, 0, 0, 0, 0};
    qln_int21(&r);
    dos_seek(handle, position, 0);
    if (r.carry) {
        errno = (r.eax & 0xFFFF) == 5 ? EACCES : EBADF;
        return -1;
    }
    return 0;
}

int kbhit(void)
{
    struct qln_regs r = {0x0B00, 0, 0, 0, 0, 0, 0};
    qln_int21(&r);
    return (r.eax & 0xFF) != 0;
}
