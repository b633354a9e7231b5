// Writes the fuzzers' seed corpus: the shapes of library, Lynx, T64, ARC
// and SDA archive the tests use, and a zip and a gzip around them.
//
//   make_seeds <output directory>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "arc_writer.hpp"
#include "gcr_writer.hpp"
#include "library_builder.hpp"
#include "zip_writer.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: make_seeds <output directory>\n", stderr);
        return 2;
    }
    using namespace std::string_literals;
    using quarn::testing::library_bytes;
    using quarn::testing::pattern_bytes;
    std::vector<std::pair<std::string, std::string>> seeds{
        {"two-members", library_bytes({{"HELLO", "P", pattern_bytes(300, 1)},
                                       {"NOTES", "S", "twenty bytes of text"}})},
        {"block-edges",
         library_bytes({{"A", "P", pattern_bytes(8192, 2)}, {"B", "S", pattern_bytes(8193, 3)}})},
        {"crlf", "DWB 2\r\nHELLO\r\nP\r\n5\r\nBYE\r\nS\r\n3\r\nabcdefgh"},
        {"crlf-repairable", quarn::testing::with_crlf(quarn::testing::c64_library_bytes(
                                {{"HELLO", "P", "\x01\x08\r\n\r"}, {"BYE", "S", "a\nb\r"}}))},
        {"zero", "DWB0\r"},
        {"negative", "DWB-2\rA\rP\r1\rx"},
        {"cut-directory", "DWB 5\rA\rP\r1\rB\rS\r2\r"},
        {"short-data", library_bytes("3", {"A", "P", "100", "B", "P", "300", "C", "S", "50"},
                                     pattern_bytes(220, 4))},
        {"hostile-names", library_bytes({{"../x", "P", "a"},
                                         {"/etc/passwd", "S", "b"},
                                         {std::string(80, 'N'), "P", "c"},
                                         {"\x1b[2J\x07\x9b\xff", "S", "d"}})},
        {"numbers",
         library_bytes("   +3 files",
                       {"A\0B"s, "P\0x"s, "\t12abc", "a", "p", " - 5", "b", "PRG", "2147483648"},
                       "abcdefghijkl")},
        // A Lynx archive: stub, directory block, two files; the second leaves
        // out its last-block size, as early versions did.
        {"lynx", "\x01\x08\x0b\x08\x0a\x00\x9e"
                 "2061\0\0\0\r 1  *LYNX XV*\r 2 \r"
                 "A\xA0\xA0\r 2 \rP\r 47 \rREL\r 3 \rR\r 40 \r"s +
                     std::string(254 - 60, '\0') + pattern_bytes(700, 5)},
        // A T64 whose end addresses are wrong, as one converter wrote them.
        {"t64",
         "C64 tape image file"s + std::string(13, '\0') +
             "\x00\x01\x02\x00\x02\x00\x00\x00TAPE                    "s +
             "\x01\x82\x01\x08\xc6\xc3\x00\x00\x80\x00\x00\x00\x00\x00\x00\x00ONE             "s +
             "\x01\x82\x00\x10\xc6\xc3\x00\x00\xe0\x00\x00\x00\x00\x00\x00\x00TWO             "s +
             pattern_bytes(200, 6)},
    };
    for (int mode = 0; mode <= 5; ++mode)
        seeds.push_back({"arc-mode" + std::to_string(mode),
                         quarn::testing::arc_bytes({{"ONE", 'P', pattern_bytes(600, 7), mode},
                                                    {"TWO", 'S', std::string(300, 'a'), mode}},
                                                   2, mode == 5)});
    // Containers inside a library: a library, the T64 and an ARC, two levels deep.
    auto named = [&seeds](const std::string& name) {
        for (const auto& [seed_name, bytes] : seeds)
            if (seed_name == name)
                return bytes;
        return std::string();
    };
    std::string inner = library_bytes({{"PLAIN", "P", "\x01\x08hi"}, {"TAPE", "P", named("t64")}});
    seeds.push_back({"nested", library_bytes({{"INNER", "S", inner},
                                              {"PACKED", "P", named("arc-mode3")},
                                              {"LAST", "S", "z"}})});
    // The outer layer: a zip with a zip64 entry, and a gzip of two members
    // whose deflate blocks are stored, which zlib reads like any other.
    seeds.push_back({"zip", quarn::testing::zip_bytes({{"GAMES.LBR", named("two-members")},
                                                       {"dir/t.t64", named("t64"), true, true}},
                                                      "comment")});
    auto gzip_member = [](const std::string& bytes) {
        std::string member("\x1F\x8B\x08\0\0\0\0\0\0\x03\x01", 11);
        auto put = [&member](std::uint32_t value, int count) {
            for (int index = 0; index < count; ++index)
                member += static_cast<char>(value >> (8 * index) & 0xFF);
        };
        put(static_cast<std::uint32_t>(bytes.size()), 2);
        put(static_cast<std::uint32_t>(~bytes.size()), 2);
        member += bytes;
        put(quarn::testing::crc32_of(bytes), 4);
        put(static_cast<std::uint32_t>(bytes.size()), 4);
        return member;
    };
    std::string library = named("two-members");
    seeds.push_back(
        {"gzip", gzip_member(library.substr(0, 100)) + gzip_member(library.substr(100))});
    // Disks in other forms: a G64 and a NIB of one track (the directory's),
    // and a ZipCode pack whose records take every method.
    std::string disk(174848, '\x55');
    quarn::testing::g64_image g64 = quarn::testing::g64_of(
        disk, [](int track, std::string bits) { return track == 18 ? bits : std::string(); });
    seeds.push_back({"g64", g64.bytes});
    seeds.push_back({"nib", quarn::testing::nib_of(g64, 1)});
    auto frame = [](const std::string& part) {
        std::string framed(4, '\0');
        for (std::size_t at = 0; at < 4; ++at)
            framed[at] = static_cast<char>(part.size() >> (8 * at));
        return framed + part;
    };
    seeds.push_back({"zipcode", frame("\xFE\x03"
                                      "ab"
                                      "\x41\x00\x2A"s) +
                                    frame("\x00\x04\x89\x00\x04\xEE\xEE\xFF\x07\x02"s) +
                                    frame("\x00\x04\x11\x00"s + std::string(256, 'z')) +
                                    frame("\x00\x04"s)});
    // Catalogues in both forms.
    seeds.push_back({"logiqx", "<?xml version=\"1.0\"?>\n<!DOCTYPE datafile SYSTEM \"x.dtd\">\n"
                               "<datafile><header><name>A &amp; B</name></header>\n"
                               "<game name=\"g\"><!-- c --><rom name=\"r&#x41;.d64\" size=\"2\" "
                               "crc=\"0000ABCD\" sha1=\"0123456789abcdef0123456789abcdef01234567\" "
                               "status=\"baddump\"/></game>\n<machine name='m'><![CDATA[x]]>"
                               "</machine></datafile>\n"});
    seeds.push_back({"clrmamepro", "clrmamepro ( name \"Set\" )\ngame ( name \"g\" rom ( name "
                                   "\"r.d64\" size 2 crc 0000abcd md5 "
                                   "0123456789abcdef0123456789abcdef flags nodump ) )\n"});
    for (const auto& [name, bytes] : seeds)
        if (!quarn::testing::save_bytes(std::string(argv[1]) + "/" + name, bytes))
            return 1;
    return 0;
}
