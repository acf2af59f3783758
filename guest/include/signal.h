/* Guest C library: signals, raised by the program itself. */
#pragma once

typedef int sig_atomic_t;
typedef void (*__qln_handler)(int);
#define SIG_DFL ((__qln_handler)0)
#define SIG_IGN ((__qln_handler)1)
#define SIG_ERR ((__qln_handler)-1)
#define SIGINT 2
#define SIGILL 4
#define SIGABRT 6
#define SIGFPE 8
#define SIGSEGV 11
#define SIGTERM 15

__qln_handler signal(int sig, __qln_handler handler);
int raise(int sig);
