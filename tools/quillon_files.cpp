// quillon-files PATH: what Quillon makes of a game folder, drive root or CD image.
#include "dos/files/game_files.h"

#include <cinttypes>
#include <cstdio>
#include <exception>

// Exit codes: 0 when the game was found and listed, 1 when it was not or reading threw, 2 for a
// wrong argument count.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: quillon-files PATH\n"
                             "Looks for the game at a folder, drive root or CD image file and lists its files.\n");
        return 2;
    }
    using qln::dos::GameFiles;
    try {
        std::string message;
        auto files = GameFiles::detect(qln::dos::from_utf8(argv[1]), message);
        // Printed before the null test, so a refusal shows its message too.
        std::printf("%s\n", message.c_str());
        if (!files)
            return 1;
        for (const auto& [key, entry] : files->entries()) {
            const char* kind = entry.kind == GameFiles::Entry::Kind::Disk    ? "disk"
                               : entry.kind == GameFiles::Entry::Kind::Image ? "image"
                                                                             : "memory";
            // One tab-separated line per entry: key, size in bytes and where the content comes
            // from.
            std::printf("%s\t%" PRId64 "\t%s\n", key.c_str(), entry.size, kind);
        }
        return 0;
    } catch (const std::exception& e) {
        std::printf("could not read %s: %s\n", argv[1], e.what());
        return 1;
    }
}
