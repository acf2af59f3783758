/* Guest C library: the console, as DOS compilers gave it. */
#pragma once

/* Non-zero when a key was pressed that has not been read (DOS 0Bh). */
int kbhit(void);
