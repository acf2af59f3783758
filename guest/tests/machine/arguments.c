/* Its arguments, one per line, and a last line left open. */
#include <stdio.h>

int main(int argc, char** argv)
{
    printf("%d arguments\n", argc - 1);
    for (int i = 1; i < argc; ++i)
        printf("[%s]\n", argv[i]);
    printf("no line break at the end");
    return 0;
}
