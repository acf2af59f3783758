/* A program for the loader's tests: absolute references from code to data,
 * from data to code and data, strings, zero-initialised data, and a
 * function and a variable at exact link addresses. */
#include <qln/dos.h>
#include <stdio.h>

int counter = 5;
static int table[64] = {1, 2, 3};
volatile char zeros[70000];
const char* const words[] = {"alpha", "beta", "gamma"};
int* pointers[] = {&counter, &table[10], &table[63]};

static int twice(int v) { return 2 * v; }
static int thrice(int v) { return 3 * v; }
int (*const functions[])(int) = {twice, thrice};

QLN_AT(0x13C73) int fixed_function(int v) { return v + counter; }
QLN_AT(0x159554) volatile unsigned clock_like = 0xC10C;

int main(void)
{
    int sum = 0;
    for (int i = 0; i < 3; ++i)
        sum += *pointers[i] + functions[i % 2](i) + words[i][0];
    zeros[69999] = (char)sum;
    printf("%d %d %u %d\n", sum, fixed_function(1), clock_like, zeros[69999]);
    return 0;
}
