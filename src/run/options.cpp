/*
 * Turns a command line into a `settings`, or into a usage error carrying its own wording.
 * Arguments with no leading '-' among them take a short path that never reaches getopt; otherwise
 * getopt_long feeds a switch that fills the settings one option at a time. Once the arguments are
 * used up the mode is chosen, the names are folded into packs, and `conflict` judges the
 * combination, handing parts of that to the functions for --create, --dat and --check; the first
 * non-empty text it gets back becomes the error. The order matters, for the checks read the mode
 * and the folded list. getopt keeps its place in process-wide variables, so two parses must not
 * run at once.
 */
#include "run/options.hpp"

#include <algorithm>
#include <getopt.h>
#include <string_view>
#include <vector>

#include "run/packs.hpp"

namespace quarn {

// One literal made of adjacent pieces, so each piece needs its own \n or two lines of the help run
// together. Nothing ties this text to the option tables: a new option has to be added here, in
// `long_options`, in `short_options` if it has a letter, in the switch of `parse_command_line`,
// and in the conflict checks it should take part in.
const char* const help_text =
    "Usage: quarn [OPTION]... LIBRARY...\n"
    "  or:  quarn -c LIBRARY [--members-of=LIBRARY]... [FILE]...\n"
    "Dissolve C64 library files (.lbr, beginning with DWB) into their members.\n"
    "\n"
    "With one LIBRARY and no option, writes lbrfile.lst and lbrfile.1, lbrfile.2, ...\n"
    "into the current directory, as the original MS-DOS tool did. \".lbr\" is added\n"
    "to a name without an extension; a name that is not found is looked up again\n"
    "ignoring case (GAMES.LBR for games). With any option, every container a\n"
    "download holds is read too, told by its content, and goes wherever a library\n"
    "goes: Lynx, ARC, SDA and T64 archives, zip files, 1541, 1571 and 1581 disk\n"
    "images (.d64, .d71, .d81), 1541 disks as GCR tracks (.g64, .nib) and as\n"
    "ZipCode packs (1!NAME to 4!NAME, found beside the one named, one download),\n"
    "and any of them gzipped (.gz). - is standard input, whose outputs are named\n"
    "stdin; a name that is there as given is opened as it is.\n"
    "\n"
    "  -l, --list            print each library's listing; write no file\n"
    "  -t, --test            read every byte of each library and say whether it is\n"
    "                        whole; write no file\n"
    "  -d, --directory=DIR   write into DIR (made when missing); with several\n"
    "                        libraries each goes into DIR/NAME, NAME being its file\n"
    "                        name without the extension\n"
    "  -s, --subfolders      each library into a folder of its own, DIR/NAME (or\n"
    "                        NAME in the current folder), or with --d64 DIR its\n"
    "                        image DIR/NAME.d64, however many libraries are named\n"
    "  -n, --names           name member files after their members (hello.prg,\n"
    "                        notes.seq, tool.usr) instead of lbrfile.N\n"
    "  -p, --p00             write PC64 files (hello.p00, notes.s00) that keep the\n"
    "                        C64 name and type, for emulators\n"
    "  -D, --d64=IMAGE       write every member into one new disk image: .d64 for a\n"
    "                        1541, .d71 for a 1571, .d81 for a 1581; a folder (one\n"
    "                        that exists, or ending in /) or several libraries\n"
    "                        make IMAGE a folder of NAME.d64 images\n"
    "      --disk=KIND       with a folder of images: d64, d71 or d81\n"
    "      --disk-name=TEXT  the disk's name (default: the image's file name)\n"
    "      --disk-id=XX      the disk's ID, two letters or digits (default: drawn\n"
    "                        from the disk's name)\n"
    "      --split           a library that does not fit one disk fills a set:\n"
    "                        NAME-1.d64, NAME-2.d64, ... in member order\n"
    "  -x, --nested          open what is inside too: a member that is itself a\n"
    "                        library, Lynx, ARC, SDA or T64 archive, zip, gzip,\n"
    "                        disk image or ZipCode pack is dissolved in turn, 8\n"
    "                        levels deep\n"
    "                        at most; with -d, -n, -p or -s its members go into\n"
    "                        FILE.d/ beside its FILE; with -D a disk holds the\n"
    "                        innermost files and a disk image inside is kept\n"
    "                        whole beside it (NAME-IMAGE.d64); -l, -t and --json\n"
    "                        show every level (not folders: quarn never walks\n"
    "                        folders)\n"
    "  -r, --repair          read a library whose line ends a text-mode transfer\n"
    "                        turned into CR LF as it was before, when every CR\n"
    "                        has its LF and the members then fit; otherwise it is\n"
    "                        reported as damaged, with why (not recursion: that\n"
    "                        is -x)\n"
    "  -c, --create=LIBRARY  write a new library of the FILEs named after it, in\n"
    "                        their order: PC64 files keep their C64 name and type,\n"
    "                        .prg, .seq and .usr files their name and the type of\n"
    "                        their extension, any other file is stored as a\n"
    "                        sequential file\n"
    "      --members-of=LIBRARY  with --create: that library's members, in its\n"
    "                        order (repaired with --repair); may be repeated\n"
    "  -f, --force           let --names, --p00, --d64 and --create replace\n"
    "                        existing files\n"
    "  -v, --verbose         with --list, show each member's C64 type letter, the\n"
    "                        blocks it takes on a 1541 disk and what it is (load\n"
    "                        address, BASIC, SYS, archive or text), and a total\n"
    "      --charset=SET     how C64 names show on standard output: lower (the\n"
    "                        C64's lower/upper case set), upper (its power-on\n"
    "                        set), ascii, or raw (the bytes); default lower on a\n"
    "                        UTF-8 terminal, raw everywhere else\n"
    "      --json            print JSON Lines instead of the listing or test lines:\n"
    "                        one object per member (name, type, size, offset,\n"
    "                        CRC32, MD5, SHA-1, load address, kind, the file\n"
    "                        written) and one per library (ok, reports)\n"
    "      --dat[=FILE]      print a catalogue of the downloads (or write it to\n"
    "                        FILE, kept when it is there unless --force), as ROM\n"
    "                        managers read (Logiqx XML): a game for each\n"
    "                        download, a rom for each file with its size, CRC32,\n"
    "                        MD5 and SHA-1: a zip's entries, any other download\n"
    "                        itself, and with -x the files inside containers too,\n"
    "                        by their path (game.d64/intro.prg)\n"
    "      --dat-name=NAME   the set the catalogue names (default: quarn)\n"
    "      --check=DAT       check the downloads (folders walked, containers\n"
    "                        opened as -x opens them) against a catalogue\n"
    "                        (Logiqx XML or ClrMamePro text; may be repeated):\n"
    "                        each entry have, wrong name, bad, missing or never\n"
    "                        dumped, each other file unknown or a duplicate, and\n"
    "                        a summary; exit 0 only when every entry is had\n"
    "      --fixdat=FILE     with --check: write a catalogue of what is not had\n"
    "  -q, --quiet           print nothing on standard output (no count, listing or\n"
    "                        test lines) and no notes; problems still go to\n"
    "                        standard error\n"
    "  -h, --help            show this help and exit\n"
    "  -V, --version         show the version and exit\n"
    "\n"
    "Examples:\n"
    "  quarn games                      dissolve games.lbr here, as lbrfile.N\n"
    "  quarn -l games.lbr               see what is inside\n"
    "  quarn -t downloads/*.lbr         check a whole folder of libraries\n"
    "  quarn -n -d out games            real names, into out/\n"
    "  quarn -q -s -n -d out *.lbr      every library into out/NAME/, quietly\n"
    "  quarn -D games.d64 games         a disk image for an emulator\n"
    "  quarn -x -D all.d64 demos.lbr    one disk of the programs in its Lynx files\n"
    "  quarn -q -D disks/ *.lbr         disks/NAME.d64 for each library\n"
    "  quarn -lv games                  what is each member? will it fit a disk?\n"
    "  quarn -t --json *.lbr            a manifest of checksums, for jq or a script\n"
    "  quarn -x --dat=mine.dat dl/*     a catalogue of a collection, files inside too\n"
    "  quarn --check=tosec.dat dl/      what of the set is here, missing or bad?\n"
    "  quarn -r -t broken.lbr           can a text-mode transfer be undone?\n"
    "  quarn -c new.lbr *.p00           a library of PC64 files\n"
    "  quarn -r -c fixed.lbr --members-of=broken.lbr   a repaired copy\n"
    "  quarn -- -odd-name.lbr           a library whose name begins with '-'\n"
    "\n"
    "Exit status: 0 when every library came out whole (notes, such as a file\n"
    "renamed so that it loads from a disk, do not count), 1 when a problem was\n"
    "reported, 2 for a command line that cannot be run.\n";

namespace {

// Long options return their letter plus long_option_base, so that an error
// tells a long option (`--list=3`) from a short one (`-z`) by optopt.
constexpr int long_option_base = 0x100;
// Long options with no short form, beyond every letter.
constexpr int disk_option = 0x200;
// These values must stay distinct and at 0x200 or above. The switch takes `long_option_base` off
// them, and what is left must still lie beyond a letter's range: 0x201 becomes 0x101, which no
// character code from 0 to 0xff can equal.
constexpr int disk_name_option = 0x201;
constexpr int disk_id_option = 0x202;
constexpr int split_option = 0x203;
constexpr int charset_option = 0x204;
constexpr int json_option = 0x205;
constexpr int members_of_option = 0x206;
constexpr int dat_option = 0x207;
constexpr int dat_name_option = 0x208;
constexpr int check_option = 0x209;
constexpr int fixdat_option = 0x20a;
constexpr int in_order_argument = 1; // what getopt returns for a library or file

// The null third field makes getopt_long return the fourth instead of storing it somewhere. The
// row of zeros at the end must stay last: getopt stops there, and so do the loops below that walk
// the table until `name` is null.
const option long_options[] = {{"list", no_argument, nullptr, long_option_base + 'l'},
                               {"test", no_argument, nullptr, long_option_base + 't'},
                               {"directory", required_argument, nullptr, long_option_base + 'd'},
                               {"names", no_argument, nullptr, long_option_base + 'n'},
                               {"quiet", no_argument, nullptr, long_option_base + 'q'},
                               {"force", no_argument, nullptr, long_option_base + 'f'},
                               {"help", no_argument, nullptr, long_option_base + 'h'},
                               {"version", no_argument, nullptr, long_option_base + 'V'},
                               {"p00", no_argument, nullptr, long_option_base + 'p'},
                               {"d64", required_argument, nullptr, long_option_base + 'D'},
                               {"verbose", no_argument, nullptr, long_option_base + 'v'},
                               {"subfolders", no_argument, nullptr, long_option_base + 's'},
                               {"disk", required_argument, nullptr, disk_option},
                               {"disk-name", required_argument, nullptr, disk_name_option},
                               {"disk-id", required_argument, nullptr, disk_id_option},
                               {"split", no_argument, nullptr, split_option},
                               {"charset", required_argument, nullptr, charset_option},
                               {"json", no_argument, nullptr, json_option},
                               {"dat", optional_argument, nullptr, dat_option},
                               {"dat-name", required_argument, nullptr, dat_name_option},
                               {"check", required_argument, nullptr, check_option},
                               {"fixdat", required_argument, nullptr, fixdat_option},
                               {"repair", no_argument, nullptr, long_option_base + 'r'},
                               {"nested", no_argument, nullptr, long_option_base + 'x'},
                               {"create", required_argument, nullptr, long_option_base + 'c'},
                               {"members-of", required_argument, nullptr, members_of_option},
                               {nullptr, 0, nullptr, 0}};

// The leading ':' makes a missing argument ':' rather than '?'.
// The leading '-' hands over each library or file where it stands among the
// options, so that --create keeps the order of its files and --members-of.
constexpr const char* short_options = "-:ltd:nqfhVpD:vsrc:x";

// A lone "-" (standard input) and "--" count as options here too, so `quarn -` goes through getopt
// and gets the full reading rather than the one-argument form.
bool has_option(std::span<const char* const> arguments) {
    for (std::string_view argument : arguments)
        if (argument.starts_with('-'))
            return true;
    return false;
}

// The long options that `typed` ("--d") abbreviates, or only the one it names exactly.
std::vector<std::string> long_options_matching(std::string_view typed) {
    // Kept in table order, which is the order an ambiguity message lists them in.
    std::vector<std::string> matches;
    for (const option* known = long_options; known->name != nullptr; ++known) {
        std::string_view name = known->name;
        // An exact name wins over longer ones that begin with it: "disk" is also the start of
        // "disk-name" and "disk-id", and "dat" of "dat-name", yet neither is ambiguous when typed
        // in full.
        if (name == typed)
            return {std::string(name)};
        if (name.starts_with(typed))
            matches.emplace_back(name);
    }
    return matches;
}

// The option as the user wrote it: "-d" or "--directory".
std::string option_name(int result, char letter) {
    // A short option's result is its letter, below `long_option_base`, so the loop ends before its
    // first step and the letter is used. `--dir` returns 0x164, which the table turns back into
    // "--directory": an abbreviation is shown by its full name.
    for (const option* known = long_options; result >= long_option_base && known->name; ++known)
        if (known->val == result)
            return std::string("--") + known->name;
    return std::string("-") + letter;
}

// What is wrong with the option getopt stopped at. A short option is known
// by optopt alone, as it may stand inside a group ("-lxq"); a long one is
// the argument getopt has just passed.
std::string option_problem(int result, const char* passed) {
    // getopt returns ':' for a missing argument and '?' for its other complaints, so this one test
    // tells them apart for short and long options alike.
    bool missing_argument = result == ':';
    // For "-lxz" getopt stops with optopt 'z', and the message names '-z' alone, not the group it
    // stood in.
    if (optopt > 0 && optopt < long_option_base) {
        std::string shown = std::string("-") + static_cast<char>(optopt);
        return missing_argument ? "option '" + shown + "' needs an argument"
                                : "unknown option '" + shown + "'";
    }
    std::string_view text = passed;
    // Cuts off a value given with '=', so that "--list=3" is reported as '--list'. Without an '='
    // find gives npos and the whole argument is kept.
    std::string typed(text.substr(0, text.find('=')));
    if (missing_argument)
        return "option '" + typed + "' needs an argument";
    // A long option's value in optopt, with no argument missing, means getopt knew the option but
    // was given a value it does not accept: "--list=3" leaves 0x16c here.
    if (optopt >= long_option_base)
        return "option '" + typed + "' takes no argument";
    // What remains is a long name getopt could not settle, either unknown or ambiguous, and it
    // does not say which. Matching the name without its two dashes against the table again decides
    // it: fewer than two candidates means unknown.
    std::vector<std::string> matches = long_options_matching(typed.substr(2));
    if (matches.size() < 2)
        return "unknown option '" + typed + "'";
    std::string problem = "option '" + typed + "' is ambiguous: it could be";
    // The first name follows a space, the last one " or " and those between a comma. "--ch" gives
    // "'--charset' or '--check'"; "--di" gives "'--directory', '--disk', '--disk-name' or
    // '--disk-id'".
    for (std::size_t index = 0; index < matches.size(); ++index)
        problem += (index == 0                    ? " '--"
                    : index + 1 == matches.size() ? " or '--"
                                                  : ", '--") +
                   matches[index] + "'";
    return problem;
}

// Starts from fresh settings, so nothing parsed before the error reaches the caller beside the
// mode and the text.
settings usage_error(std::string problem) {
    settings result;
    result.mode = run_mode::usage_error;
    result.problem = std::move(problem);
    return result;
}

// The ranges are spelled out rather than left to isalnum, whose answer depends on the locale and
// which must not be given a negative char. A letter outside ASCII is refused, its UTF-8 bytes
// lying in none of the three ranges.
bool is_disk_id(std::string_view text) {
    return text.size() == 2 && std::all_of(text.begin(), text.end(), [](char byte) {
               return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
                      (byte >= 'a' && byte <= 'z');
           });
}

// --create's combinations, or "" when they can be run.
std::string create_conflict(const settings& chosen) {
    // `inputs` also holds the plain names, marked false, so its being non-empty says nothing about
    // --members-of; the mark has to be looked for.
    bool members_of = std::any_of(chosen.inputs.begin(), chosen.inputs.end(),
                                  [](const create_input& input) { return input.members_of; });
    // In another mode the plain inputs are harmless, as the same names stand in `libraries`, but a
    // --members-of would be dropped without a word, so it is refused.
    if (chosen.mode != run_mode::create)
        return members_of ? "--members-of goes with --create" : "";
    // `inputs` is asked, not `libraries`: `-c new.lbr --members-of=old.lbr` is complete although
    // it names no file.
    if (chosen.inputs.empty())
        return "--create needs files or --members-of";
    // The strings stand for "given" when they are not empty, which works for --directory and --d64
    // because the parser refuses an empty value for them.
    if (!chosen.directory.empty() || !chosen.image.empty() || chosen.real_names || chosen.pc64 ||
        chosen.subfolders || chosen.json || chosen.verbose || chosen.split || chosen.disk ||
        chosen.nested || !chosen.disk_name.empty() || !chosen.disk_id.empty())
        return "--create writes one library: only --members-of, --repair, --force, --quiet "
               "and --charset go with it";
    return "";
}

// --dat's combinations, or "" when they can be run.
std::string catalogue_conflict(const settings& chosen) {
    // Without --dat there is one thing left to object to, a name for a catalogue that is not being
    // made.
    if (!chosen.dat)
        return chosen.dat_name.empty() ? "" : "--dat-name goes with --dat";
    // --quiet would silence a catalogue bound for standard output, so it is accepted once a FILE
    // takes the catalogue instead. --json and --verbose are refused either way.
    if (chosen.json || chosen.verbose || (chosen.quiet && chosen.dat_file.empty()))
        return "--dat prints a catalogue on standard output: --json, --quiet and --verbose do "
               "not go with it";
    // --force has something to replace only when the catalogue goes to a FILE: `--dat=mine.dat -f`
    // passes, `--dat -f` does not.
    if (!chosen.directory.empty() || !chosen.image.empty() || chosen.subfolders ||
        chosen.real_names || chosen.pc64 || (chosen.force && chosen.dat_file.empty()))
        return "--dat writes no file but its catalogue: --directory, --d64, --subfolders, "
               "--names, --p00 and (without a FILE) --force do not go with it";
    return "";
}

// --check's combinations, or "" when they can be run.
std::string check_conflict(const settings& chosen) {
    // An empty list means --check was not given, since the parser refuses an empty catalogue name.
    if (chosen.check_dats.empty())
        return chosen.fixdat_file.empty() ? "" : "--fixdat goes with --check";
    // --list is recognised by the mode, as it outranks --check when the mode is chosen. --test is
    // let through: with --check it leads to the same mode and changes nothing. --force needs
    // --fixdat's file, the one thing written here.
    if (chosen.dat || chosen.mode == run_mode::list || !chosen.directory.empty() ||
        !chosen.image.empty() || chosen.subfolders || chosen.real_names || chosen.pc64 ||
        chosen.verbose || (chosen.force && chosen.fixdat_file.empty()))
        return "--check reads and writes nothing but --fixdat's catalogue: --dat, --list, "
               "--directory, --d64, --subfolders, --names, --p00, --verbose and (without "
               "--fixdat) --force do not go with it";
    // Tested here as well as in `conflict`, because `conflict` returns right after this function
    // when --check is given and would not reach its own test.
    if (chosen.json && chosen.quiet)
        return "--json prints its lines on standard output: --quiet does not go with it";
    return "";
}

// Combinations that cannot be run, or "" when there is none.
std::string conflict(const settings& chosen) {
    // With --create the answer is final, even when it is "". The checks below concern libraries to
    // be read: `-c new.lbr --members-of=old.lbr` leaves `libraries` empty and would be turned away
    // as "no library named".
    if (std::string problem = create_conflict(chosen);
        !problem.empty() || chosen.mode == run_mode::create)
        return problem;
    bool writes = chosen.mode == run_mode::dissolve;
    bool image = !chosen.image.empty();
    if (chosen.libraries.empty())
        return "no library named";
    // Comes before the general tests because --dat normally runs in test mode: `--dat -d out`
    // would otherwise be blamed on --list and --test, which the user did not type.
    if (std::string problem = catalogue_conflict(chosen); !problem.empty())
        return problem;
    // A run with --check ends here, with a problem or with "", so a rule that must hold for it
    // belongs in `check_conflict` and not below.
    if (std::string problem = check_conflict(chosen);
        !problem.empty() || !chosen.check_dats.empty())
        return problem;
    bool writes_catalogue = chosen.dat && !chosen.dat_file.empty();
    // --force is spared when there is a catalogue file to replace: `--dat=mine.dat -f` runs in
    // test mode and passes, while `-t -f` is refused.
    if (!writes && (!chosen.directory.empty() || (chosen.force && !writes_catalogue) || image ||
                    chosen.subfolders))
        return "--list and --test write no file: --directory, --d64, --subfolders and --force "
               "do not go with them";
    if (image && (!chosen.directory.empty() || chosen.real_names || chosen.pc64))
        return "--d64 writes one image: --directory, --names and --p00 do not go with it";
    // --list is not included, so `-l -n` and `-l -p` are accepted.
    if (chosen.mode == run_mode::test && (chosen.real_names || chosen.pc64))
        return "--test names no file: --names and --p00 do not go with it";
    // Without --d64 these would have no effect, and saying so is better than ignoring them. The
    // image is what is asked for, so they are equally good for one image and for a folder of them.
    if (!image &&
        (chosen.disk || !chosen.disk_name.empty() || !chosen.disk_id.empty() || chosen.split))
        return "--disk, --disk-name, --disk-id and --split go with --d64";
    // The two can disagree only when the image's name tells a kind itself. `--disk=d81 -D
    // games.d64` is refused; with a name that tells none, such as a folder's, --disk decides
    // alone. substr(1) takes the dot off the extension for the message.
    if (image && chosen.disk && disk_kind_of_name(chosen.image) &&
        disk_kind_of_name(chosen.image) != chosen.disk)
        return "--disk=" + std::string(geometry_of(*chosen.disk).extension.substr(1)) +
               " and the image name " + chosen.image + " ask for different disks";
    if (chosen.verbose && chosen.mode != run_mode::list)
        return "--verbose goes with --list";
    if (chosen.json && chosen.quiet)
        return "--json prints its lines on standard output: --quiet does not go with it";

    // Member files are numbered from lbrfile.1 for a library, so a second one in the same folder
    // would use the same names. The count is taken after pack parts were folded together, so the
    // four parts of one pack pass as a single download.
    if (writes && chosen.libraries.size() > 1 && chosen.directory.empty() && !image &&
        !chosen.subfolders)
        return "several libraries need --directory, --d64 or --subfolders, so that each gets "
               "a folder of its own";
    return "";
}

} // namespace

// `arguments` leaves out the program's own name. The result is either ready to run or has the mode
// `usage_error` with its text in `problem`; nothing is printed here.
settings parse_command_line(std::span<const char* const> arguments) {
    settings chosen;
    // Exactly one plain argument is the classic form. None at all, or two and more, give
    // `classic_usage`, with the names still passed on. This path returns before the pack folding
    // and the conflict checks.
    if (!has_option(arguments)) {
        chosen.classic = arguments.size() == 1;
        chosen.mode = chosen.classic ? run_mode::dissolve : run_mode::classic_usage;
        chosen.libraries.assign(arguments.begin(), arguments.end());
        return chosen;
    }
    // getopt_long takes pointers to writable strings and skips the first one as the program's
    // name, hence copies of the arguments with a name put in front.
    std::vector<std::string> copies{"quarn"};
    copies.insert(copies.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // Pointers are taken only after the last copy is in place. Adding to `copies` later could move
    // the strings and leave these, and the optarg getopt derives from them, pointing at freed
    // memory.
    for (std::string& copy : copies)
        argv.push_back(copy.data());
    // The null that ends an argv by convention. It is not an argument, and the loop over what
    // follows "--" stops one short of the end to leave it out.
    argv.push_back(nullptr);
    optind = 0; // start afresh, in case an earlier call left getopt mid-way
    // Keeps getopt from printing its own messages; `option_problem` words them instead.
    opterr = 0;
    // Noted apart from the mode, so that giving both can be refused after the loop. Setting the
    // mode directly would let the later one win unseen.
    bool listing = false, testing = false;
    for (int option; (option = getopt_long(static_cast<int>(copies.size()), argv.data(),
                                           short_options, long_options, nullptr)) != -1;) {
        // Brings both spellings to one case: `-l` is 0x6c, and `--list` is 0x16c less 0x100, 0x6c
        // again. Options without a letter end up at 0x100 and above, which is why their labels
        // subtract the base too.
        switch (option >= long_option_base ? option - long_option_base : option) {
        case 'l':
            listing = true;
            break;
        case 't':
            testing = true;
            break;
        case 'd':
            // An empty folder must be refused here, for the checks and the rest of the settings
            // read an empty `directory` as the option not given. The same holds for --d64 and
            // --create below.
            if (*optarg == '\0')
                return usage_error("option '" + option_name(option, 'd') + "' needs a folder");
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
            if (*optarg == '\0')
                return usage_error("option '" + option_name(option, 'D') + "' needs an image");
            chosen.image = optarg;
            break;
        case 'v':
            chosen.verbose = true;
            break;
        case 's':
            chosen.subfolders = true;
            break;
        case 'r':
            chosen.repair = true;
            break;
        case 'x':
            chosen.nested = true;
            break;
        case 'c':
            if (*optarg == '\0')
                return usage_error("option '" + option_name(option, 'c') + "' needs a library");
            chosen.created = optarg;
            break;
        case members_of_option - long_option_base:
            chosen.inputs.push_back({optarg, true});
            break;
        case in_order_argument:
            // Stored in both lists, because whether a name is a library to read or a file for
            // --create depends on options that may still follow.
            chosen.libraries.emplace_back(optarg);
            chosen.inputs.push_back({optarg, false});
            break;
        case disk_option - long_option_base:
            // The assignment is the test: a name that is no disk kind leaves the optional empty
            // and ends the parse. --charset below works alike.
            if (!(chosen.disk = disk_kind_named(optarg)))
                return usage_error("--disk takes d64, d71 or d81");
            break;
        case charset_option - long_option_base:
            if (!(chosen.names = charset_named(optarg)))
                return usage_error("--charset takes lower, upper, ascii or raw");
            break;
        case split_option - long_option_base:
            chosen.split = true;
            break;
        case json_option - long_option_base:
            chosen.json = true;
            break;
        case dat_option - long_option_base:
            chosen.dat = true;
            // The value is optional and counts only when joined by '='. In `--dat mine.dat` optarg
            // is null and mine.dat is taken as a library; `--dat=` gives an empty string, which is
            // refused. When repeated, the last one decides, so a bare --dat after `--dat=FILE`
            // goes back to standard output.
            if (optarg != nullptr && *optarg == '\0')
                return usage_error("option '--dat' needs a file after its =");
            chosen.dat_file = optarg != nullptr ? optarg : "";
            break;
        case check_option - long_option_base:
            if (*optarg == '\0')
                return usage_error("option '--check' needs a catalogue");
            // Added to a list, as --check may be repeated; --fixdat below keeps its last value.
            chosen.check_dats.emplace_back(optarg);
            break;
        case fixdat_option - long_option_base:
            if (*optarg == '\0')
                return usage_error("option '--fixdat' needs a file");
            chosen.fixdat_file = optarg;
            break;
        case dat_name_option - long_option_base:
            chosen.dat_name = optarg;
            break;
        case disk_name_option - long_option_base:
            chosen.disk_name = optarg;
            break;
        case disk_id_option - long_option_base:
            if (!is_disk_id(optarg))
                return usage_error("--disk-id takes two letters or digits");
            chosen.disk_id = optarg;
            break;
        case 'h':
            // Returns at once, so later arguments are not looked at and no combination is judged:
            // `-l -t -h` shows the help. An error met earlier still wins, as in `-z -h`. --version
            // behaves the same.
            chosen.mode = run_mode::help;
            return chosen;
        case 'V':
            chosen.mode = run_mode::version;
            return chosen;
        default:
            // Reached for getopt's ':' and '?'. optind already points past a long option it
            // stopped at, so the argument before it is the one to name.
            return usage_error(option_problem(option, argv[optind - 1]));
        }
    }
    if (listing && testing)
        return usage_error("--list and --test cannot be combined");
    // Must be refused before the mode is chosen: --list and --test come first in that choice and
    // would hide the --create.
    if ((listing || testing) && !chosen.created.empty())
        return usage_error("--create writes one library: --list and --test do not go with it");
    // A catalogue reads every byte and writes no file, as --test does.
    chosen.mode = listing                                               ? run_mode::list
                  : testing || chosen.dat || !chosen.check_dats.empty() ? run_mode::test
                  : !chosen.created.empty()                             ? run_mode::create
                                                                        : run_mode::dissolve;
    // What follows "--".
    for (auto argument = argv.begin() + optind; argument != argv.end() - 1; ++argument) {
        // getopt stops at "--" and does not hand these over, so they are added to both lists here,
        // after the names met earlier. This is how a library whose name begins with '-' gets in.
        chosen.libraries.emplace_back(*argument);
        chosen.inputs.push_back({*argument, false});
    }
    // The parts of a ZipCode pack given side by side are one download.
    if (!chosen.classic)
        chosen.libraries = one_argument_a_pack(chosen.libraries);
    // Last, since it needs the mode and the number of downloads left once packs are folded.
    if (std::string problem = conflict(chosen); !problem.empty())
        return usage_error(problem);
    return chosen;
}

} // namespace quarn
