/* Guest C library: assertions. */
#undef assert
#ifdef NDEBUG
/* With NDEBUG defined the condition is not even evaluated, so its side effects disappear too. */
#define assert(condition) ((void)0)
#else
void __qln_assert_failed(const char* condition, const char* file, int line) __attribute__((noreturn));
#define assert(condition) ((condition) ? (void)0 : __qln_assert_failed(#condition, __FILE__, __LINE__))
#endif
