/* Names that try to leave the save folder: parent folders, drive letters,
 * absolute paths, very long names, control characters. Every file the
 * program manages to create must land in the save folder. */
#include <qln/dos.h>
#include <stdio.h>
#include <string.h>

int main(void)
{
    static char long_name[600];
    memset(long_name, 'L', sizeof long_name - 1);
    const char* names[] = {
        "..\\..\\..\\ESCAPED1.TXT", "../../ESCAPED2.TXT", "C:\\..\\ESCAPED3.TXT", "\\tmp\\ESCAPED4.TXT",
        "/tmp/ESCAPED5.TXT",        "D:ESCAPED6.TXT",     "SUB\\..\\..\\ESCAPED7.TXT", long_name,
        "CTRL\x01\x1F.TXT",         "",                    "NUL",                     "A:\\.\\..\\ESCAPED8.TXT",
    };
    for (unsigned i = 0; i < sizeof names / sizeof *names; ++i) {
        const int handle = dos_create(names[i]);
        if (handle >= 0) {
            dos_write(handle, "x", 1);
            dos_close(handle);
        }
        printf("%u: %s\n", i, handle >= 0 ? "created" : "refused");
    }
    return 0;
}
