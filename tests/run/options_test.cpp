/*
 * Checks how command-line arguments become settings, which combinations are refused and with what
 * words, and whether the help and the manual keep up with the formats read. Parsing does not print
 * or exit: it returns a mode, and for a mistake usage_error with the message in problem. The last
 * test walks the container and layer tables, so a new row there needs its name in both texts.
 */
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "formats/containers.hpp"
#include "formats/layers.hpp"
#include "formats/library_reader.hpp"
#include "run/options.hpp"

namespace quarn {
namespace {

// The arguments come without the program's name, so the first one may already be a library.
settings parse(const std::vector<const char*>& arguments) {
    return parse_command_line(arguments);
}

// The classic form takes exactly one bare argument; none or two give its usage text. Several
// libraries are accepted once an option is present, as the --list case in the next test shows.
TEST(CommandLine, OneArgumentWithoutOptionIsTheClassicForm) {
    settings chosen = parse({"games"});
    EXPECT_TRUE(chosen.classic);
    EXPECT_EQ(chosen.mode, run_mode::dissolve);
    EXPECT_EQ(chosen.libraries, std::vector<std::string>{"games"});
    EXPECT_EQ(parse({}).mode, run_mode::classic_usage);
    EXPECT_EQ(parse({"a", "b"}).mode, run_mode::classic_usage);
}

TEST(CommandLine, OptionsFillTheSettings) {
    // One dash may carry several letters. Two libraries pass here because --directory is given;
    // with -n alone they are refused, as the table of problems shows.
    settings chosen = parse({"-nqf", "--directory=out", "a", "b"});
    EXPECT_FALSE(chosen.classic);
    EXPECT_EQ(chosen.mode, run_mode::dissolve);
    EXPECT_TRUE(chosen.real_names && chosen.quiet && chosen.force);
    EXPECT_EQ(chosen.directory, "out");
    // The extra parentheses are needed: braces do not stop the macro from splitting its arguments
    // at the comma.
    EXPECT_EQ(chosen.libraries, (std::vector<std::string>{"a", "b"}));

    // Options may follow a library, and -d takes the next argument as its value. After "--"
    // everything is a library, even "-y".
    chosen = parse({"x", "-d", "o", "--", "-y"});
    EXPECT_EQ(chosen.directory, "o");
    EXPECT_EQ(chosen.libraries, (std::vector<std::string>{"x", "-y"}));

    EXPECT_EQ(parse({"--list", "a", "b"}).mode, run_mode::list);
    EXPECT_EQ(parse({"-t", "a", "b"}).mode, run_mode::test);
    // Help wins over the unknown option behind it, and like --version it needs no library.
    EXPECT_EQ(parse({"-h", "--bogus"}).mode, run_mode::help);
    EXPECT_EQ(parse({"--version"}).mode, run_mode::version);

    // --p00 goes with --list, though --test refuses it.
    chosen = parse({"-lv", "--p00", "a"});
    EXPECT_TRUE(chosen.verbose && chosen.pc64);
    EXPECT_EQ(parse({"--d64=x.d64", "a", "b"}).image, "x.d64");
}

// The pointers refer to string literals, which last for the whole run, so copies of a case stay
// valid.
struct problem_case {
    std::vector<const char*> arguments;
    std::string problem;
};

class CommandLineProblem : public ::testing::TestWithParam<problem_case> {};

// The whole message is compared, so rewording one in the parser means changing its row in the
// table as well.
TEST_P(CommandLineProblem, IsOneLineNamingIt) {
    settings chosen = parse(GetParam().arguments);
    EXPECT_EQ(chosen.mode, run_mode::usage_error);
    EXPECT_EQ(chosen.problem, GetParam().problem);
}

// "-lz" gets past l and names just the z. "--ver" begins both --version and --verbose and is
// ambiguous, while "--verb" fits one option and is then refused for its "=1", quoted as typed. In
// "-l -tz" the unknown letter is reported before the clash of --list with --test. "-ld" and "a -d"
// both leave -d with nothing after it, and "--check=" has an empty value, which gets a message of
// its own.
INSTANTIATE_TEST_SUITE_P(
    Lines, CommandLineProblem,
    ::testing::Values(
        problem_case{{"-z", "a"}, "unknown option '-z'"},
        problem_case{{"-lz", "a"}, "unknown option '-z'"},
        problem_case{{"--bogus=1", "a"}, "unknown option '--bogus'"},
        problem_case{{"-l", "-tz", "a"}, "unknown option '-z'"},
        problem_case{{"--verb=1", "a"}, "option '--verb' takes no argument"},
        problem_case{{"--ver", "a"},
                     "option '--ver' is ambiguous: it could be '--version' or "
                     "'--verbose'"},
        problem_case{{"-ld"}, "option '-d' needs an argument"},
        problem_case{{"a", "-d"}, "option '-d' needs an argument"},
        problem_case{{"a", "--directory"}, "option '--directory' needs an argument"},
        problem_case{{"-l"}, "no library named"},
        problem_case{{"-l", "-t", "a"}, "--list and --test cannot be combined"},
        problem_case{{"-n", "a", "b"},
                     "several libraries need --directory, --d64 or --subfolders, so that "
                     "each gets a folder of its own"},
        problem_case{{"-l", "-d", "o", "a"},
                     "--list and --test write no file: --directory, "
                     "--d64, --subfolders and --force do not go with them"},
        problem_case{{"-t", "-D", "x.d64", "a"},
                     "--list and --test write no file: --directory, "
                     "--d64, --subfolders and --force do not go with them"},
        problem_case{{"-D", "x.d64", "-n", "a"},
                     "--d64 writes one image: --directory, --names and --p00 do not go with it"},
        problem_case{{"-v", "a"}, "--verbose goes with --list"},
        problem_case{{"--dat", "--json", "a"},
                     "--dat prints a catalogue on standard output: --json, --quiet and "
                     "--verbose do not go with it"},
        problem_case{{"--dat", "-n", "a"},
                     "--dat writes no file but its catalogue: --directory, --d64, --subfolders, "
                     "--names, --p00 and (without a FILE) --force do not go with it"},
        problem_case{{"--dat-name", "x", "a"}, "--dat-name goes with --dat"},
        problem_case{{"--check=set.dat", "-n", "a"},
                     "--check reads and writes nothing but --fixdat's catalogue: --dat, --list, "
                     "--directory, --d64, --subfolders, --names, --p00, --verbose and (without "
                     "--fixdat) --force do not go with it"},
        problem_case{{"--check=set.dat", "--dat", "a"},
                     "--check reads and writes nothing but --fixdat's catalogue: --dat, --list, "
                     "--directory, --d64, --subfolders, --names, --p00, --verbose and (without "
                     "--fixdat) --force do not go with it"},
        problem_case{{"--fixdat=fix.dat", "-t", "a"}, "--fixdat goes with --check"},
        problem_case{{"--check=set.dat", "-q", "--json", "a"},
                     "--json prints its lines on standard output: --quiet does not go with it"},
        problem_case{{"--check=", "a"}, "option '--check' needs a catalogue"},
        problem_case{{"--check=set.dat"}, "no library named"},
        problem_case{{"-tq", "--json", "a"},
                     "--json prints its lines on standard output: --quiet does not go with it"},
        problem_case{{"-tn", "a"}, "--test names no file: --names and --p00 do not go with it"}));

// Every kind of container the code reads is named where a user looks: in
// --help and in the manual (where roff escapes a dash, not a kind's name).
TEST(Help, NamesEveryKindTheCodeReads) {
    // The manual is read from the source tree, so the test needs that tree at hand when it runs.
    std::ifstream manual(std::string(QUARN_SOURCE_DIR) + "/docs/quarn.1");
    std::stringstream read;
    read << manual.rdbuf();
    // Both texts are lowered but the names from the tables are not, so a row's name has to be in
    // lower case to be found.
    std::string help = lowered_ascii(help_text);
    std::string man = lowered_ascii(read.str());
    // A manual that could not be opened gives an empty text; stopping here reports that once
    // instead of a failure for every row.
    ASSERT_FALSE(man.empty());
    for (const container_row& row : container_rows()) {
        std::string name(row.name);
        EXPECT_NE(help.find(name), std::string::npos) << name << " is not in --help";
        EXPECT_NE(man.find(name), std::string::npos) << name << " is not in the manual";
    }
    // Layers have a table of their own, apart from the containers, and are held to the same rule.
    for (const layer_row& row : layer_rows()) {
        std::string name(row.name);
        EXPECT_NE(help.find(name), std::string::npos) << name << " is not in --help";
        EXPECT_NE(man.find(name), std::string::npos) << name << " is not in the manual";
    }
}

} // namespace
} // namespace quarn
