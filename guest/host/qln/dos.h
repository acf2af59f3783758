/* qln/dos.h for the host build of a guest program: placement at link
 * addresses means nothing here, and the machine's calls do not exist. */
#pragma once

#define QLN_AT(address)
