/*
 * Turns the names stored in entries into file names for the host, one per entry and in order.
 * member_file_names numbers the entries from 1 and picks a form: a plain numbered name, a cleaned
 * single name with a suffix, or a cleaned path with its folders. Except in the numbered form, each
 * result then passes through one name_book, which lives for a single call and settles clashes.
 * Cleaning comes before claiming, since two different stored names can clean to the same text.
 */
#include "formats/file_names.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

#include "formats/containers.hpp"
#include "formats/listing.hpp"
#include "formats/pc64.hpp"

namespace quarn {

namespace {

bool is_safe_byte(char byte) {
    constexpr std::string_view punctuation = " !#$%&'()+,-.;=@[]^_{}~";
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
           (byte >= '0' && byte <= '9') || punctuation.find(byte) != std::string_view::npos;
}

char safe_byte(char byte) {
    // Plain char may be signed, which would make 0xC1 negative and the range test below fail.
    auto code = static_cast<unsigned char>(byte);
    if (code >= 0xC1 && code <= 0xDA)
        return static_cast<char>('A' + (code - 0xC1));
    return is_safe_byte(byte) ? byte : '_';
}

// CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9 name devices on Windows
// whatever follows their first dot.
bool is_device_name(std::string_view stem) {
    static constexpr std::array<std::string_view, 4> plain = {"con", "prn", "aux", "nul"};
    std::string name = lowered_ascii(stem);
    for (std::string_view device : plain)
        if (name == device)
            return true;
    return name.size() == 4 && (name.starts_with("com") || name.starts_with("lpt")) &&
           name[3] >= '1' && name[3] <= '9';
}

} // namespace

namespace {

// "lbrfile." and the number, in `name`.
std::string_view member_file_name_in(std::array<char, 24>& name, int number) {
    // The prefix takes 8 of the 24 characters; the 16 left hold any 32-bit number with its sign.
    // No terminator is written, so the view's length marks the end.
    std::copy_n("lbrfile.", 8, name.begin());
    auto [end, failed] = std::to_chars(name.data() + 8, name.data() + name.size(), number);
    return {name.data(), static_cast<std::size_t>(end - name.data())};
}

} // namespace

std::string member_file_name(int number) {
    std::array<char, 24> name;
    return std::string(member_file_name_in(name, number));
}
std::string safe_base_name(std::string_view name, int number) {
    std::string base;
    for (char byte : name)
        base += safe_byte(byte);
    // A name of blanks alone gives npos here, which erases everything and leads to the "member-N"
    // name.
    base.erase(0, base.find_first_not_of(' '));
    std::size_t last = base.find_last_not_of(" .");
    base.erase(last == std::string::npos ? 0 : last + 1);
    if (base.empty())
        return "member-" + std::to_string(number);
    if (base[0] == '.')
        base[0] = '_';
    // A name without a dot is all stem. The suffix added later would not hide a device name, so
    // "con" becomes "con_" and "con.x" becomes "con_.x".
    std::size_t stem = std::min(base.find('.'), base.size());
    if (is_device_name(std::string_view(base).substr(0, stem)))
        base = base.substr(0, stem) + '_' + base.substr(stem);
    return base;
}

inside_path path_inside(std::string_view name, int number) {
    constexpr std::string_view refused = "<>:\"|?*";
    inside_path inside;
    std::string as_named; // the name with '\\' read as '/'
    std::size_t start = 0;
    // A drive, "C:" or "C:\\", names a place outside any folder.
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        start = 2;
    // `at` ends one past the size, so the last part is handled even with no separator after it,
    // and an empty name makes one harmless pass.
    for (std::size_t at = start; at <= name.size();) {
        std::size_t end = std::min(name.find_first_of("/\\", at), name.size());
        std::string_view part = name.substr(at, end - at);
        at = end + 1;
        // ".." is dropped, not resolved: "a/../b" gives "a/b".
        if (part.empty() || part == "." || part == "..")
            continue;
        std::string safe;
        for (char byte : part) {
            // Unsigned, so that UTF-8 bytes from 0x80 up are not taken for control bytes.
            auto code = static_cast<unsigned char>(byte);
            safe += code < 0x20 || code == 0x7F || refused.find(byte) != std::string_view::npos
                        ? '_'
                        : byte;
        }
        std::size_t last = safe.find_last_not_of(" .");
        safe.erase(last == std::string::npos ? 0 : last + 1);
        // A part such as "..." passes the test above but is trimmed to nothing; '_' keeps its
        // level in the path.
        if (safe.empty())
            safe.push_back('_');
        std::size_t stem = std::min(safe.find('.'), safe.size());
        if (is_device_name(std::string_view(safe).substr(0, stem)))
            safe.insert(stem, 1, '_');
        if (!inside.path.empty())
            inside.path += '/';
        inside.path += safe;
    }
    for (char byte : name)
        as_named += byte == '\\' ? '/' : byte;
    // A folder's own entry ends in '/': the same path.
    while (!as_named.empty() && as_named.back() == '/')
        as_named.pop_back();
    if (inside.path.empty())
        inside.path = "entry-" + std::to_string(number);
    inside.changed = inside.path != as_named;
    return inside;
}

std::string_view type_suffix(const dir_entry& entry) {
    if (entry.geos != 0)
        return ".cvt"; // the form GEOS users exchange, whatever the file's type
    // Only the text "prg" gives ".prg"; whatever else c64_type_of reads as prg ends as ".seq".
    if (entry.type == "prg")
        return ".prg";
    // A user file is read back as one, not as a sequential file.
    switch (c64_type_of(entry)) {
    case c64_type::usr:
        return ".usr";
    case c64_type::rel:
        return ".rel";
    case c64_type::del:
        return ".del";
    case c64_type::prg:
    case c64_type::seq:
        break;
    }
    return ".seq";
}

std::string name_book::claim(std::string_view base, std::string_view suffix) {
    std::string name = std::string(base) + std::string(suffix);
    std::string key = lowered_ascii(name);
    if (taken.insert(key).second)
        return name;
    // The count stays in the map, so a later equal name resumes there. "Game", "GAME" and "game"
    // with ".prg" give "Game.prg", "GAME~2.prg" and "game~3.prg": case is folded only for
    // comparing.
    int& copy = next_copy.try_emplace(key, 2).first->second;
    for (;; ++copy) {
        name = std::string(base) + "~" + std::to_string(copy) + std::string(suffix);
        // Still checked, as another member may really be named "game~2".
        if (taken.insert(lowered_ascii(name)).second)
            return name;
    }
}

std::string name_book::claim_pc64(std::string_view base, char type_letter) {
    std::string key = lowered_ascii(std::string(base) + '.' + type_letter);
    int& copy = next_copy.try_emplace(key, 0).first->second;
    for (; copy <= 99; ++copy) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%c%02d", type_letter, copy);
        std::string name = std::string(base) + suffix;
        if (taken.insert(lowered_ascii(name)).second)
            return name;
    }
    // Once 00 to 99 are used the count rests at 100, so later calls come straight here:
    // "GAME~.P00", then "GAME~~2.P00".
    return claim(std::string(base) + '~', std::string(".") + type_letter + "00");
}

std::vector<std::string> member_file_names(const std::vector<dir_entry>& entries, naming form) {
    std::vector<std::string> names;
    names.reserve(entries.size());
    name_book book;
    // A zip's entry may be named as the list file is: the list file keeps its name.
    book.taken.insert(list_file_name);
    std::array<char, 24> numbered;
    int number = 0;
    for (const dir_entry& entry : entries) {
        ++number;
        // The numbers differ, so these names need no claim.
        if (form == naming::numbered)
            names.emplace_back(member_file_name_in(numbered, number)); // made where it is kept
        else if (form == naming::pc64)
            names.push_back(
                book.claim_pc64(safe_base_name(entry.name, number), pc64_type_letter(entry)));
        else if (is_host_file(entry.place)) // a path with its folders, as it was named
            names.push_back(book.claim(path_inside(entry.name, number).path, ""));
        else
            names.push_back(book.claim(safe_base_name(entry.name, number), type_suffix(entry)));
    }
    return names;
}

} // namespace quarn
