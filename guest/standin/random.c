/* The game's random number generator and Random(n), which scales one draw
 * to 0..n. STANDIN_WRONG_RAND makes rand deliberately different, so that
 * Quillon's comparison has something to find. */
#include "standin.h"

QLN_AT(0x1687F4) uint32_t random_state;

#ifdef STANDIN_WRONG_RAND
#define RAND_INCREMENT 12347u
#else
#define RAND_INCREMENT 12345u
#endif

GAME_FUNCTION(0xB1B57) int game_rand(void)
{
    random_state = random_state * 1103515245u + RAND_INCREMENT;
    return (random_state >> 16) & 0x7FFF;
}

/* Bits 16 to 23 of the new state, as a fraction of 256, of n, rounded. */
GAME_FUNCTION(0x281DD) uint32_t Random(uint32_t n)
{
    const uint32_t r = (uint32_t)game_rand() & 0xFF;
    return (n * r + 128) >> 8;
}
