// Catalogue text: what XML must escape, and what it cannot hold at all.
#include <gtest/gtest.h>
#include <string>

#include "formats/dat.hpp"

namespace quarn {
namespace {

TEST(Dat, TextIsWhatXmlCanHold) {
    struct text_case {
        std::string given;
        std::string written;
    };
    // Each byte that is part of no complete character gets a replacement of its own: the two bytes
    // left of a cut three-byte character become two. The control bytes 0 and 7 are replaced too,
    // while tab and line feed stay. The NUL case passes its length, 9, because a plain literal
    // would end at the NUL.
    for (const text_case& text : {
             text_case{"a&b <c> \"d\" 'e'", "a&amp;b &lt;c&gt; &quot;d&quot; &apos;e&apos;"},
             text_case{"caf\xC3\xA9 \xE2\x96\x88", "caf\xC3\xA9 \xE2\x96\x88"}, // UTF-8 as it is
             text_case{"bad\xC1 byte", "bad\xEF\xBF\xBD byte"},                 // not UTF-8
             text_case{"cut\xE2\x96", "cut\xEF\xBF\xBD\xEF\xBF\xBD"},
             text_case{std::string("nul\0bell\x07", 9), "nul\xEF\xBF\xBD"
                                                        "bell\xEF\xBF\xBD"},
             text_case{"tab\tline\n", "tab\tline\n"},
         })
        EXPECT_EQ(xml_text(text.given), text.written) << text.given;
}

TEST(Dat, AGameHoldsItsRoms) {
    // The digests "m" and "s" come out as given, unchecked.
    std::string xml = dat_game_xml({"a&b", {{"x/y.prg", 5, "0000abcd", "m", "s"}}});
    EXPECT_EQ(xml, "\t<game name=\"a&amp;b\">\n"
                   "\t\t<description>a&amp;b</description>\n"
                   "\t\t<rom name=\"x/y.prg\" size=\"5\" crc=\"0000abcd\" md5=\"m\" sha1=\"s\"/>\n"
                   "\t</game>\n");
}

} // namespace
} // namespace quarn
