/* Guest C library: time from the machine's game clock. */
#pragma once

typedef long clock_t;
#define CLOCKS_PER_SEC 100
clock_t clock(void);
