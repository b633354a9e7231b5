// Writes the bundled sample library, examples/sample.lbr: five members of
// both types, one of them larger than one copy block.
//
//   make_sample <output path>
#include <cstdio>
#include <string>

#include "library_builder.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: make_sample <output path>\n", stderr);
        return 2;
    }
    using quarn::testing::member;
    using quarn::testing::pattern_bytes;
    std::string library = quarn::testing::library_bytes({
        member{"HELLO", "P", "\x01\x08" + pattern_bytes(298, 1)},
        member{"README", "S", "THIS DISK HOLDS A SMALL DEMO.\rLOAD \"HELLO\",8,1 TO START.\r"},
        member{"Title Screen", "P", std::string("\x00\x20", 2) + pattern_bytes(10238, 2)},
        member{"HIGH SCORES", "S", "ACE 9900\rBOB 7200\rCAT 5100\r"},
        member{"MUSIC.PLAYER", "P", std::string("\x00\x10", 2) + pattern_bytes(1022, 3)},
    });
    return quarn::testing::save_bytes(argv[1], library) ? 0 : 1;
}
