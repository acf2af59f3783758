/* access() and ftruncate(): what can be reached, and what a file's length
 * becomes when it is cut or lengthened, its position kept. */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

/* Finds the length by seeking to the end, then puts the position back, so callers can still check
   where the stream stood. */
static long length(FILE* f)
{
    const long at = ftell(f);
    fseek(f, 0, SEEK_END);
    const long end = ftell(f);
    fseek(f, at, SEEK_SET);
    return end;
}

int main(void)
{
    FILE* f = fopen("posix1.tmp", "w+b");
    if (!f)
        return 1;
    char block[100];
    memset(block, 'x', sizeof block);
    fwrite(block, 1, sizeof block, f);
    /* ftruncate works on the descriptor beneath the stream, so the buffered bytes must reach the
       file first. */
    fflush(f);
    printf("written %ld\n", length(f));
    printf("cut to 10: %d, length %ld, still at %ld\n", ftruncate(fileno(f), 10), length(f), ftell(f));
    printf("grown to 40: %d, length %ld\n", ftruncate(fileno(f), 40), length(f));
    /* Of the 40 bytes, the first 10 are the surviving x's, so reading from 8 gives 2 x and 30
       zeros. */
    fseek(f, 8, SEEK_SET);
    unsigned xs = 0, zeros = 0;
    for (int c; (c = fgetc(f)) != EOF;) {
        xs += c == 'x';
        zeros += c == 0;
    }
    printf("from 8: %u x, %u zeros\n", xs, zeros);
    fclose(f);
    printf("there: %d, writable: %d\n", access("posix1.tmp", F_OK), access("posix1.tmp", W_OK));
    /* Cleared so that ENOENT can only come from the access call that follows. */
    errno = 0;
    const int missing = access("posix2.tmp", F_OK);
    printf("missing: %d, ENOENT %d\n", missing, errno == ENOENT);
    remove("posix1.tmp");
    printf("removed: %d\n", access("posix1.tmp", F_OK));
    return 0;
}
