// The guest's console output leaves as the guest wrote it: Windows' C runtime
// would otherwise turn each "\n" on stdout into "\r\n".
#pragma once

#include <cstdio>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace qln {

inline void stdout_as_bytes()
{
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
#endif
}

} // namespace qln
