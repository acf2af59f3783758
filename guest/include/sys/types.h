/* Guest C library: system types. */
#pragma once
#include <stddef.h>

typedef int ssize_t;
typedef long off_t;
typedef long time_t;
typedef int pid_t;
typedef unsigned short mode_t;
