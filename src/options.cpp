/*
 * Turns the command line into a settings value, or into one whose mode and problem describe a
 * usage error. Without any option it takes the classic path, which skips getopt and the conflict
 * checks. Otherwise getopt_long fills in the settings option by option, the mode is settled from
 * the flags seen, the remaining arguments become the libraries, and conflict judges the whole.
 * Nothing is printed here: getopt's own messages are turned off and problems are returned as text.
 */
#include "options.hpp"

#include <getopt.h>
#include <string_view>

namespace quarn {

// Nothing ties this text to the parser: an option added here also needs its row in long_options,
// its letter in short_options and its case in parse_command_line.
const char* const help_text =
    "Usage: quarn [OPTION]... LIBRARY...\n"
    "Dissolve C64 library files (.lbr, beginning with DWB) into their members.\n"
    "\n"
    "With one LIBRARY and no option, writes lbrfile.lst and lbrfile.1, lbrfile.2, ...\n"
    "into the current directory, as the original MS-DOS tool did. \".lbr\" is added\n"
    "to a name without an extension; a name that is not found is looked up again\n"
    "ignoring case (GAMES.LBR for games).\n"
    "\n"
    "  -l, --list            print each library's listing; write no file\n"
    "  -t, --test            read every byte of each library and say whether it is\n"
    "                        whole; write no file\n"
    "  -d, --directory=DIR   write into DIR (made when missing); with several\n"
    "                        libraries each goes into DIR/NAME, NAME being its file\n"
    "                        name without the extension\n"
    "  -n, --names           name member files after their members (hello.prg,\n"
    "                        notes.seq) instead of lbrfile.N\n"
    "  -p, --p00             write PC64 files (hello.p00, notes.s00) that keep the\n"
    "                        C64 name and type, for emulators\n"
    "  -D, --d64=IMAGE       write every member into one new 1541 disk image; with\n"
    "                        several libraries IMAGE is a folder of NAME.d64 images\n"
    "  -f, --force           let --names, --p00 and --d64 replace existing files\n"
    "  -v, --verbose         with --list, show each member's type letter and the\n"
    "                        blocks it takes on a 1541 disk\n"
    "  -q, --quiet           print no count and listing lines; errors still show\n"
    "  -h, --help            show this help and exit\n"
    "  -V, --version         show the version and exit\n"
    "\n"
    "Examples:\n"
    "  quarn games                      dissolve games.lbr here, as lbrfile.N\n"
    "  quarn -l games.lbr               see what is inside\n"
    "  quarn -t downloads/*.lbr         check a whole folder of libraries\n"
    "  quarn -n -d out games            real names, into out/\n"
    "  quarn -q -n -d out *.lbr         every library into out/NAME/, quietly\n"
    "  quarn -D games.d64 games         a disk image for an emulator\n"
    "  quarn -q -D disks *.lbr          disks/NAME.d64 for each library\n"
    "  quarn -lv games                  will it fit a disk? (blocks per member)\n"
    "  quarn -- -odd-name.lbr           a library whose name begins with '-'\n"
    "\n"
    "Exit status: 0 when every library came out whole, 1 when anything was\n"
    "reported, 2 for a command line that cannot be run.\n";

namespace {

// With a null flag pointer getopt_long returns the row's last field, so "--list" and "-l" reach
// the same case. The row of nulls ends the table and must stay last.
const option long_options[] = {{"list", no_argument, nullptr, 'l'},
                               {"test", no_argument, nullptr, 't'},
                               {"directory", required_argument, nullptr, 'd'},
                               {"names", no_argument, nullptr, 'n'},
                               {"quiet", no_argument, nullptr, 'q'},
                               {"force", no_argument, nullptr, 'f'},
                               {"help", no_argument, nullptr, 'h'},
                               {"version", no_argument, nullptr, 'V'},
                               {"p00", no_argument, nullptr, 'p'},
                               {"d64", required_argument, nullptr, 'D'},
                               {"verbose", no_argument, nullptr, 'v'},
                               {nullptr, 0, nullptr, 0}};

// The leading ':' makes a missing argument ':' rather than '?'.
constexpr const char* short_options = ":ltd:nqfhVpD:v";

// Looks at every argument, not just the first, so "games -l" is also parsed by getopt. A lone "--"
// counts as well.
bool has_option(std::span<const char* const> arguments) {
    for (std::string_view argument : arguments)
        if (argument.starts_with('-'))
            return true;
    return false;
}

// The option getopt stopped at, as the user typed it.
std::string offending_option(const char* argument) {
    // getopt_long also sets optopt when a known long option lacks its argument. The second test
    // keeps "--directory" from being reported as "-d"; in a group such as "-qd" the letter alone
    // is named.
    if (optopt != 0 && !std::string_view(argument).starts_with("--"))
        return std::string("-") + static_cast<char>(optopt);
    std::string_view text = argument;
    // Cuts off a value: "--colour=red" is reported as "--colour". Without '=' find gives npos and
    // substr keeps everything.
    return std::string(text.substr(0, text.find('=')));
}

// Starts from fresh settings, so that nothing parsed before the problem is carried along with it.
settings usage_error(std::string problem) {
    settings result;
    result.mode = run_mode::usage_error;
    result.problem = std::move(problem);
    return result;
}

// Combinations that cannot be run, or "" when there is none.
std::string conflict(const settings& chosen) {
    // Reads the mode and the libraries, so both must be set before the call. The first rule broken
    // gives the message, which makes the order of the tests the order of importance to the user.
    bool writes = chosen.mode == run_mode::dissolve;
    bool image = !chosen.image.empty();
    if (chosen.libraries.empty())
        return "no library named";
    if (!writes && (!chosen.directory.empty() || chosen.force || image))
        return "--list and --test write no file: --directory, --d64 and --force do not go "
               "with them";
    if (image && (!chosen.directory.empty() || chosen.real_names || chosen.pc64))
        return "--d64 writes one image: --directory, --names and --p00 do not go with it";
    if (chosen.verbose && chosen.mode != run_mode::list)
        return "--verbose goes with --list";
    // Member files and the listing have the same names for each library (lbrfile.1, lbrfile.lst),
    // so two libraries in one directory would collide.
    if (writes && chosen.libraries.size() > 1 && chosen.directory.empty() && !image)
        return "several libraries need --directory (or --d64), so that each gets a folder "
               "of its own";
    return "";
}

} // namespace

settings parse_command_line(std::span<const char* const> arguments) {
    settings chosen;
    if (!has_option(arguments)) {
        // Exactly one argument dissolves; none, or two and more, gives classic_usage. "quarn a b"
        // therefore never reaches the message about several libraries in conflict.
        chosen.classic = arguments.size() == 1;
        chosen.mode = chosen.classic ? run_mode::dissolve : run_mode::classic_usage;
        chosen.libraries.assign(arguments.begin(), arguments.end());
        return chosen;
    }
    // getopt_long wants an argv of writable strings whose first element is the program's name,
    // which it skips. The arguments come without one, so a name is put in front.
    std::vector<std::string> copies{"quarn"};
    copies.insert(copies.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // Pointers are taken only once copies is complete: growing the vector later could move the
    // strings and leave argv and optarg dangling.
    for (std::string& copy : copies)
        argv.push_back(copy.data());
    argv.push_back(nullptr);
    optind = 0; // start afresh, in case an earlier call left getopt mid-way
    // Stops getopt from printing to standard error; the cases below return the problem instead.
    opterr = 0;
    // Kept apart from chosen.mode so that giving both can be noticed, in whichever order they
    // come.
    bool listing = false, testing = false;
    for (int option; (option = getopt_long(static_cast<int>(copies.size()), argv.data(),
                                           short_options, long_options, nullptr)) != -1;) {
        switch (option) {
        case 'l':
            listing = true;
            break;
        case 't':
            testing = true;
            break;
        case 'd':
            chosen.directory = optarg;
            break;
        case 'n':
            chosen.real_names = true;
            break;
        case 'q':
            chosen.quiet = true;
            break;
        case 'f':
            chosen.force = true;
            break;
        case 'p':
            chosen.pc64 = true;
            break;
        case 'D':
            chosen.image = optarg;
            break;
        case 'v':
            chosen.verbose = true;
            break;
        case 'h':
            // Help and version end the parsing at once: what follows them is not examined and no
            // library is needed. An unknown option before them is still an error.
            chosen.mode = run_mode::help;
            return chosen;
        case 'V':
            chosen.mode = run_mode::version;
            return chosen;
        case ':':
            return usage_error("option '" + offending_option(argv[optind - 1]) +
                               "' needs an argument");
        default:
            return usage_error("unknown option '" + offending_option(argv[optind - 1]) + "'");
        }
    }
    if (listing && testing)
        return usage_error("--list and --test cannot be combined");
    chosen.mode = listing ? run_mode::list : testing ? run_mode::test : run_mode::dissolve;
    // GNU getopt_long moves options ahead of the other arguments, so those from optind on are the
    // libraries, even in "games -l". The end stops one short to leave out the closing null
    // pointer.
    chosen.libraries.assign(argv.begin() + optind, argv.end() - 1);
    if (std::string problem = conflict(chosen); !problem.empty())
        return usage_error(problem);
    return chosen;
}

} // namespace quarn
