/* Game variables at the link addresses Quillon's native layer reads. */
#include "standin.h"

QLN_AT(0x1896AC) uint32_t debug_screen;  /* non-zero: the script functions are left to the game */
QLN_AT(0x2115A4) uint32_t trigger_list;  /* first node of the trigger list */
QLN_AT(0x2115B0) uint32_t object_list;   /* first node of the object list */
QLN_AT(0x2115B8) uint32_t world_record;  /* the 176-byte world record */
