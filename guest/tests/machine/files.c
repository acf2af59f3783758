/* DOS files on the machine: game files from a folder or CD image, the copy
 * into the save folder on first write, created names with folders, ".."
 * kept inside the save folder, directory search and seeking. */
#include <qln/dos.h>
#include <stdio.h>
#include <string.h>

static unsigned checksum(const unsigned char* p, long n)
{
    unsigned sum = 0;
    while (n--)
        sum = sum * 31 + *p++;
    return sum;
}

static void show(const char* name)
{
    FILE* f = fopen(name, "rb");
    if (!f) {
        printf("%s: not found\n", name);
        return;
    }
    static unsigned char buffer[65536];
    const size_t n = fread(buffer, 1, sizeof buffer, f);
    printf("%s: %lu bytes, checksum %08x, first [%.*s]\n", name, (unsigned long)n, checksum(buffer, (long)n),
           n < 12 ? (int)n : 12, (const char*)buffer);
    fclose(f);
}

int main(void)
{
    show("DATA\\SHIPS.DAT");
    show("c:\\data\\ships.dat");
    show("sttng.ini");
    show("nothing.dat");

    /* Seeking and telling. */
    FILE* f = fopen("DATA\\SHIPS.DAT", "rb");
    fseek(f, -10, SEEK_END);
    char tail[11] = {0};
    fread(tail, 1, 10, f);
    printf("tail [%s] at %ld\n", tail, ftell(f));
    fseek(f, 5, SEEK_SET);
    fseek(f, -3, SEEK_CUR);
    printf("after seeks %ld\n", ftell(f));
    fseek(f, -100, SEEK_SET);
    printf("clamped %ld\n", ftell(f));
    fclose(f);

    /* First write access: the save folder gets a copy; the game's file stays. */
    f = fopen("data\\ships.dat", "r+b");
    fseek(f, 0, SEEK_SET);
    fwrite("CHANGED", 1, 7, f);
    fclose(f);
    show("DATA\\SHIPS.DAT");

    /* New files with folders, and a name that tries to leave the save folder. */
    f = fopen("SAVES\\GAME.001", "wb");
    fprintf(f, "saved game %d\n", 1);
    fclose(f);
    show("saves\\game.001");
    f = fopen("..\\..\\ESCAPE.TXT", "wb");
    fputs("inside", f);
    fclose(f);
    show("ESCAPE.TXT");
    f = fopen("TEMP.TMP", "wb");
    fclose(f);
    remove("TEMP.TMP");
    show("TEMP.TMP");

    /* Directory search over the game's files. */
    struct dos_find found;
    for (int r = dos_find_first("DATA\\*.DAT", &found); r == 0; r = dos_find_next(&found))
        printf("found %s %u\n", found.name, (unsigned)found.size);
    for (int r = dos_find_first("*.*", &found); r == 0; r = dos_find_next(&found))
        printf("root %s\n", found.name);
    printf("no more: %d\n", dos_find_next(&found));
    return 0;
}
