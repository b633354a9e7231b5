// Names of the files a run writes: the numbered "lbrfile.N" of the original
// tool, and real names made from the members' names that are safe on Linux
// and Windows alike.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "formats/library_reader.hpp"

namespace quarn {

std::string member_file_name(int number);

// A member's name as a file name without its suffix: C64 capitals (0xC1 to
// 0xDA) become A to Z; letters, digits, blank and ! # $ % & ' ( ) + , - . ;
// = @ [ ] ^ _ { } ~ stay, every other byte becomes '_'; leading blanks and
// trailing blanks and dots go (Windows drops them), a leading dot becomes
// '_'; nothing left gives "member-N"; a Windows device name gets a '_'.
std::string safe_base_name(std::string_view name, int number);

// A path an archive of host files (a zip) names, as a path inside the
// chosen folder that no system reads as leaving it: '/' and '\\' both
// separate folders; a leading separator, a drive ("C:") and the parts "",
// "." and ".." go; control bytes and the bytes Windows refuses (< > : " |
// ? *) become '_'; each part loses trailing blanks and dots, and a Windows
// device name gets a '_'. UTF-8 stays as it is. Nothing left gives
// "entry-N". `changed` says the path is not the one named (a '\\' read as
// a separator is no change).
struct inside_path {
    std::string path;
    bool changed = false;
};
inside_path path_inside(std::string_view name, int number);

// ".prg" for a program, ".seq" otherwise.
std::string_view type_suffix(const dir_entry& entry);

// Names handed out in one run, compared ignoring case: file systems that
// ignore case would otherwise put two members into one file.
struct name_book {
    std::set<std::string> taken; // folded to lower case
    // Where counting goes on for each name asked for again, so that many
    // equal names cost no more than as many different ones.
    std::unordered_map<std::string, int> next_copy;

    // base + suffix, or base~2 + suffix, base~3 + suffix, ... when taken.
    std::string claim(std::string_view base, std::string_view suffix);

    // base.p00, or base.p01, base.p02, ... to 99 when taken, as PC64 did.
    std::string claim_pc64(std::string_view base, char type_letter);
};

enum class naming { numbered, real, pc64 };

// The file name for each member, in order.
std::vector<std::string> member_file_names(const std::vector<dir_entry>& entries, naming form);

} // namespace quarn
