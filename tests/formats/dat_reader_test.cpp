// Reading catalogues: Logiqx XML and ClrMamePro text give the same entries;
// our own XML reader hands over exactly what expat does; hostile files are
// refused early, having read little of them.
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "formats/dat.hpp"
#include "formats/dat_reader.hpp"
#include "formats/xml_reader.hpp"

namespace quarn {
namespace {

// Hands out `text` a few bytes at a time, so that every construct is cut
// somewhere by a read's end.
byte_source source_of(const std::string& text, std::size_t step = 7) {
    // The closure holds the text by reference, so the string has to outlive the source; the
    // position is the closure's own and moves on with each call. With a step of 7, a 16-byte text
    // comes as 7, 7 and 2 bytes, and then 0 for the end.
    return [&text, step, at = std::size_t{0}](std::span<char> into) mutable {
        std::size_t count = std::min({into.size(), step, text.size() - at});
        std::copy_n(text.data() + at, count, into.data());
        at += count;
        return count;
    };
}

// Four rom elements are to become entries; the disk element and the descriptions are not. The
// second rom's name needs its references resolved: &#9; to a tab, &lt; and &gt; to angle brackets,
// and &#x263A; to one character outside ASCII.
const std::string logiqx = R"dat(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE datafile PUBLIC "-//Logiqx//DTD ROM Management Datafile//EN" "http://www.logiqx.com/Dats/datafile.dtd">
<!-- made by hand -->
<datafile>
	<header>
		<name>C64 &amp; Co</name>
		<description>ignored</description>
		<clrmamepro forcenodump="required"/>
	</header>
	<game name="Alpha (1985)(Pub)">
		<description>Alpha</description>
		<rom name="Alpha (1985)(Pub).d64" size="174848" crc="0A1B2C3D" md5="0123456789ABCDEF0123456789abcdef" sha1="0123456789abcdef0123456789abcdef01234567"/>
		<rom name="tab&#9;&lt;odd&gt; &#x263A;.prg" size="2" crc="12345678" status="baddump"/>
	</game>
	<machine name="Beta" cloneof="Alpha (1985)(Pub)">
		<rom name="never.d64" size="174848" crc="00000000" status="nodump"/>
		<rom name="empty.seq" size="0" crc="00000000"/>
		<disk name="not a rom" sha1="0123456789abcdef0123456789abcdef01234567"/>
	</machine>
</datafile>
)dat";

// The same set in the text form, with quoted and bare words mixed. The ")" inside the quoted name
// must not close the rom's block, and "flags baddump" has to mean what status="baddump" does in
// XML.
const std::string clrmamepro = R"dat(clrmamepro (
	name "C64 & Co"
	description "ignored"
)

game (
	name "Alpha (1985)(Pub)"
	description "Alpha"
	rom ( name "Alpha (1985)(Pub).d64" size 174848 crc 0A1B2C3D md5 0123456789ABCDEF0123456789abcdef sha1 0123456789abcdef0123456789abcdef01234567 )
	rom ( name "tab	<odd> )" size 2 crc 12345678 flags baddump )
)
machine (
	name Beta
	rom ( name never.d64 size 174848 crc 00000000 status nodump )
	rom ( name empty.seq size 0 crc 00000000 )
)
)dat";

TEST(DatReader, BothFormsGiveTheSameEntries) {
    // Only the second rom's name differs between the forms: the XML one ends in U+263A, which is
    // the three bytes E2 98 BA in UTF-8, and the text one in a bracket.
    for (const auto& [form, odd_name] :
         {std::pair{logiqx, std::string("tab\t<odd> \xE2\x98\xBA.prg")},
          std::pair{clrmamepro, std::string("tab\t<odd> )")}}) {
        dat_read read = read_dat(source_of(form));
        ASSERT_EQ(read.problem, "");
        const dat_contents& set = read.contents;
        EXPECT_EQ(set.name, "C64 & Co");
        EXPECT_EQ(set.games, (std::vector<std::string>{"Alpha (1985)(Pub)", "Beta"}));
        ASSERT_EQ(set.entries.size(), 4u);
        const dat_entry& image = set.entries[0];
        EXPECT_EQ(image.name, "Alpha (1985)(Pub).d64");
        EXPECT_EQ(image.size, 174848);
        EXPECT_EQ(image.crc32, 0x0A1B2C3Du);
        // The catalogue gives this digest partly in capitals; it comes back in lower case.
        EXPECT_EQ(image.md5.text(), "0123456789abcdef0123456789abcdef");
        EXPECT_EQ(image.sha1.text(), "0123456789abcdef0123456789abcdef01234567");
        EXPECT_EQ(image.status, dump_status::good);
        EXPECT_EQ(set.entries[1].name, odd_name);
        EXPECT_EQ(set.entries[1].status, dump_status::baddump);
        // An entry names its game by index into games, counted from 0, so 1 is "Beta", the one
        // written as a machine element.
        EXPECT_EQ(set.entries[2].game, 1u);
        EXPECT_EQ(set.entries[2].status, dump_status::nodump);
        // An empty file's CRC is 0 too: it is a file, not a dump never made.
        EXPECT_EQ(set.entries[3].size, 0);
        EXPECT_EQ(set.entries[3].status, dump_status::good);
    }
}

TEST(DatReader, ACatalogueWeWriteIsReadBack) {
    std::string text = dat_begin({"set", "2026-12-18", "quarn"});
    text += dat_game_xml({"a & <b>", {{"x/\"y\".prg", 5, "0000abcd", "", ""}}});
    text += dat_end();
    // A step of 64 KiB is more than the whole text, so here the size of the reader's own buffer
    // decides where reads end.
    dat_read read = read_dat(source_of(text, 1 << 16));
    ASSERT_EQ(read.problem, "");
    ASSERT_EQ(read.contents.entries.size(), 1u);
    EXPECT_EQ(read.contents.games[0], "a & <b>");
    EXPECT_EQ(read.contents.entries[0].name, "x/\"y\".prg");
    EXPECT_EQ(read.contents.entries[0].crc32, 0xabcdu);
}

TEST(DatReader, WhatIsNotACatalogueIsSaidWithItsLine) {
    struct bad_case {
        std::string text;
        std::string problem;
        std::size_t line;
    };
    const std::string game = "<datafile>\n<game name=\"g\">\n";
    for (const bad_case& bad : {
             bad_case{"just some words\n", "not a catalogue: neither XML nor ClrMamePro text", 2},
             bad_case{"<html><body/></html>",
                      "not a catalogue: its root element is <html>, not <datafile>", 1},
             // An empty root: expat still hands over its end after the stop.
             bad_case{"<html/>", "not a catalogue: its root element is <html>, not <datafile>", 1},
             bad_case{"<datafile><game name=\"g\"></datafile>", "not XML: mismatched tag", 1},
             bad_case{game + "<rom name=\"r\" size=\"1\" crc=\"xyz12345\"/>",
                      "rom \"r\": crc \"xyz12345\" is not 8 hex digits", 3},
             bad_case{game + "<rom name=\"r\" size=\"99999999999999999999\" crc=\"1\"/>",
                      "rom \"r\": size \"99999999999999999999\" is not a size in bytes", 3},
             bad_case{game + "<rom name=\"r\" size=\"-5\" crc=\"1\"/>",
                      "rom \"r\": size \"-5\" is not a size in bytes", 3},
             bad_case{game + "<rom name=\"r\" size=\"1\" crc=\"1\" sha1=\"abc\"/>",
                      "rom \"r\": sha1 \"abc\" is not 40 hex digits", 3},
             bad_case{game + "<rom name=\"r\" size=\"1\"/>",
                      "rom \"r\": no crc, by which files are matched", 3},
             bad_case{"game ( name g rom ( name r size 1 crc 1 )",
                      "the catalogue ends inside a block", 1},
             bad_case{"game ( name \"g)", "a quoted text that does not end", 1},
         }) {
        dat_read read = read_dat(source_of(bad.text));
        EXPECT_EQ(read.problem, bad.problem) << bad.text;
        EXPECT_EQ(read.line, bad.line) << bad.text;
    }
}

// Both XML readers on one source.
using xml_reader = xml_result (*)(const byte_source&, const xml_handlers&);
// Both readers have one signature, so each test can run them in turn; the name beside each tells
// in a failure message which one it was.
const std::pair<const char*, xml_reader> xml_readers[] = {{"expat", read_xml},
                                                          {"our own", read_xml_subset}};

// Entities are refused however they are declared: the billion laughs, and
// one that would read another file. A DTD that is only named is never read.
TEST(DatReader, EntitiesAreRefusedAndNoOtherFileIsRead) {
    std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE datafile [\n"
                         "<!ENTITY lol \"lol\">\n";
    for (int level = 1; level < 10; ++level)
        laughs += "<!ENTITY lol" + std::to_string(level) + " \"" + std::string(10, '&') +
                  "\">\n"; // the shape, not the expansion, matters
    laughs += "]>\n<datafile><header><name>&lol9;</name></header></datafile>\n";
    std::string external = "<!DOCTYPE datafile [<!ENTITY secret SYSTEM \"/etc/passwd\">]>\n"
                           "<datafile><game name=\"&secret;\"/></datafile>\n";
    for (const auto& [reader, read] : xml_readers)
        for (const std::string& text : {laughs, external}) {
            // Both handlers return an empty string, which reports no problem, so the text expected
            // below can only come from the reader itself.
            xml_handlers handlers{[](auto, auto) { return std::string(); },
                                  [](auto, auto) { return std::string(); }};
            EXPECT_EQ(read(source_of(text), handlers).problem,
                      "declares an entity, which a catalogue has no need of")
                << reader << "\n"
                << text;
        }
    // The DTD named here does not exist, and the catalogue still has to be read without a problem.
    // Its crc "1" also shows that fewer than eight hex digits are accepted.
    std::string named = "<!DOCTYPE datafile SYSTEM \"/nonexistent/never-read.dtd\">\n"
                        "<datafile><game name=\"g\"><rom name=\"r\" size=\"1\" crc=\"1\"/>"
                        "</game></datafile>\n";
    dat_read read = read_dat(source_of(named));
    EXPECT_EQ(read.problem, "");
    EXPECT_EQ(read.contents.entries.size(), 1u);
}

// A gigabyte in one attribute, one text or one word is never held: the
// reader stops a little past the limit, having read a few MiB at most.
TEST(DatReader, AHugeTokenStopsTheReadingEarly) {
    struct huge_case {
        std::string before;
        std::string problem;
    };
    for (const huge_case& huge : {
             huge_case{"<datafile><game name=\"", "a tag longer than 1 MiB; not a catalogue"},
             huge_case{"<datafile><header><name>", "a text longer than 1 MiB; not a catalogue"},
             huge_case{"game ( name ", "a word longer than 1 MiB; not a catalogue"},
         }) {
        constexpr std::size_t gigabyte = std::size_t{1} << 30;
        std::size_t given = 0;
        // The source does end, after a gigabyte, so a reader without a limit would fail the test
        // instead of running on for ever. Once the opening text is used up it gives nothing but
        // the letter a, and so the token begun there never closes.
        byte_source endless = [&](std::span<char> into) {
            std::size_t count = std::min(into.size(), gigabyte - given);
            for (std::size_t at = 0; at < count; ++at)
                into[at] = given + at < huge.before.size() ? huge.before[given + at] : 'a';
            given += count;
            return count;
        };
        dat_read read = read_dat(endless);
        EXPECT_EQ(read.problem, huge.problem) << huge.before;
        // Four times the 1 MiB limit leaves room for what the reader's buffers take in ahead of
        // the token, yet is only 1/256 of what the source could give.
        EXPECT_LT(given, std::size_t{4} << 20) << huge.before;
    }
    for (const auto& [reader, read] : xml_readers) {
        std::size_t given = 0;
        // Unlike the source above, this one never runs dry: it fills whatever it is handed. Only
        // the reader's own limit ends the call. The wording of the problem is left open, as the
        // two readers may stop for differently worded reasons.
        byte_source endless = [&](std::span<char> into) {
            std::string_view start = "<datafile><rom name=\"";
            for (std::size_t at = 0; at < into.size(); ++at)
                into[at] = given + at < start.size() ? start[given + at] : 'a';
            given += into.size();
            return into.size();
        };
        xml_handlers handlers{[](auto, auto) { return std::string(); },
                              [](auto, auto) { return std::string(); }};
        EXPECT_NE(read(endless, handlers).problem, "") << reader;
        EXPECT_LT(given, std::size_t{4} << 20) << reader;
    }
}

// Every call each XML reader makes, as text.
std::string events_of(xml_reader read, const std::string& text, std::size_t step) {
    std::string events;
    xml_handlers handlers{
        [&](std::string_view element, std::span<const xml_attribute> attributes) {
            // Values and texts go in brackets so that blanks at their ends show in the comparison:
            // <rom name="r "/> is written as <rom name=[r ]>.
            events.append("<").append(element);
            for (const auto& [key, value] : attributes)
                events.append(" ").append(key).append("=[").append(value).append("]");
            events.append(">\n");
            return std::string();
        },
        [&](std::string_view element, std::string_view text) {
            events.append("</").append(element).append("> [").append(text).append("]\n");
            return std::string();
        }};
    // Only the fact of a failure is added, not its wording, so the readers may phrase it
    // differently. The calls made before the failure stay in the text and have to agree too.
    xml_result result = read(source_of(text, step), handlers);
    return events + (result.problem.empty() ? "" : "failed\n");
}

// A catalogue of random names (markup, references, UTF-8, blanks and line
// ends of every kind) as quarn writes them, and by hand.
std::string random_catalogue(std::uint32_t seed) {
    // The engine's numbers are fixed by the C++ standard for a given seed, but those of
    // uniform_int_distribution are not, so another standard library may build another catalogue
    // from the same seed. That does no harm, since both readers are given the same text.
    std::mt19937 random(seed);
    const std::vector<std::string> pieces{"a", "Z",  " ",  "&",    "<",  ">",        "\"",
                                          "'", "\t", "\n", "\r\n", "\r", "\xC3\xA9", "\xE2\x98\xBA",
                                          "/", "(",  ")"};
    auto name = [&] {
        std::string text;
        for (int piece = std::uniform_int_distribution(1, 12)(random); piece > 0; --piece)
            text += pieces[random() % pieces.size()];
        return text;
    };
    std::string text = dat_begin({name(), "2026-12-18", "quarn"});
    for (int game = 0; game < 40; ++game) {
        dat_game written{name(), {}};
        // None is a possible count, so games without a rom occur as well.
        for (int rom = std::uniform_int_distribution(0, 3)(random); rom > 0; --rom)
            written.roms.push_back({name(), 1, "00000001", "", ""});
        text += dat_game_xml(written);
    }
    // Forms that test more than the writer's output: a comment, a processing instruction, single
    // quotes and CDATA. In the rom's name XML treats line ends in two ways: those written as &#10;
    // and &#13; are kept, while the plain CR LF becomes one space, giving a, LF, b, CR, c, space,
    // d.
    text += "<!-- a comment - with a dash --><?pi stays?>\n"
            "<game name='single &apos;quoted&apos;'  >text &#65;&#x42; "
            "<![CDATA[<raw & \r\n kept>]]> after<rom name=\"a&#10;b&#13;c\r\nd\"/></game>\n"
            // As Python's quoteattr writes: single quotes around a double one.
            "<game name='say \"hi\"&#9;&#10;'><rom name=\"both &quot;'\" size=\"1\"/></game>\n";
    return text + dat_end();
}

TEST(DatReader, OurXmlReaderReadsAsExpatDoes) {
    std::vector<std::string> catalogues{logiqx, random_catalogue(1), random_catalogue(2),
                                        random_catalogue(3)};
    // The byte E9 alone is not valid UTF-8; it is an e with an acute accent only by the declared
    // encoding, so a reader has to heed the declaration and convert it.
    std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><datafile><game "
                         "name=\"caf\xE9\"/></datafile>";
    catalogues.push_back(latin1);
    // A UTF-8 byte order mark stands before the root and must not be taken for text.
    catalogues.push_back("\xEF\xBB\xBF<datafile/>");
    // And what neither may read.
    for (std::string broken :
         {"<datafile><game></datafile>", "<datafile>&nothing;</datafile>",
          "<datafile a=\"1\" a=\"2\"/>", "<datafile/><more/>", "<datafile>", "<datafile a=\"<\"/>",
          "<datafile>&#0;</datafile>", "", "<datafile><!-- two -- dashes --></datafile>"})
        catalogues.push_back(broken);
    // A step of 1 ends a read between each two bytes, so inside tags, references, CR LF pairs and
    // multi-byte characters alike; 5 cuts at other places, and 64 KiB hardly at all.
    for (const std::string& text : catalogues)
        for (std::size_t step : {std::size_t{1}, std::size_t{5}, std::size_t{1} << 16}) {
            std::string expat = events_of(read_xml, text, step);
            EXPECT_EQ(events_of(read_xml_subset, text, step), expat) << text;
        }
}

} // namespace
} // namespace quarn
