/*
 * Builds the text directory of a C64 library from a list of members, and decides which C64 name,
 * type and data offset a host file gets as a member. Both sides use the same pair of a name and a
 * type line, which the directory writes out as they stand. A host file with a PC64 extension and a
 * matching header takes its name from that header; otherwise the host name and its ending decide.
 */
#include "formats/library_writer.hpp"

#include "formats/disk_layout.hpp"
#include "formats/library_reader.hpp"
#include "formats/pc64.hpp"

namespace quarn {

namespace {

std::string basic_number(std::int64_t value) {
    std::string text = " ";
    text += std::to_string(value);
    text += ' ';
    return text;
}

// "p00" to "p99", "s00" ... : a PC64 extension, and the type letter it gives.
std::optional<char> pc64_extension_type(std::string_view extension) {
    std::string lowered = lowered_ascii(extension);
    // The length is tested first so that the three index reads stay inside the string. "p00"
    // passes, while "p0" and "prg" do not.
    if (lowered.size() != 3 || std::string_view("psu").find(lowered[0]) == std::string_view::npos ||
        lowered[1] < '0' || lowered[1] > '9' || lowered[2] < '0' || lowered[2] > '9')
        return std::nullopt;
    return static_cast<char>(lowered[0] - 'a' + 'A');
}

} // namespace

std::string library_directory_text(const std::vector<new_member>& members) {
    std::string text = "DWB";
    auto line = [&text](std::string_view content) {
        text += content;
        text += '\r';
    };
    line(basic_number(static_cast<std::int64_t>(members.size())));
    for (const new_member& member : members) {
        line(member.name);
        line(member.type_line);
        line(basic_number(member.size));
    }
    return text;
}

host_member member_of_host_file(std::string_view file_name, std::string_view first_bytes) {
    std::size_t dot = file_name.rfind('.');
    // A name with no dot, or with its only dot in front, is all stem. The equal lengths then give
    // an empty extension below, so `dot + 1` is not used when `dot` is npos.
    std::string_view stem =
        dot == std::string_view::npos || dot == 0 ? file_name : file_name.substr(0, dot);
    std::string_view extension =
        stem.size() == file_name.size() ? std::string_view() : file_name.substr(dot + 1);
    // The extension alone is not enough: without a whole header and its signature, "x.p00" is
    // handled as a plain file of type S. The length 8 is spelled out because the signature ends in
    // a zero byte.
    if (std::optional<char> type = pc64_extension_type(extension);
        type && first_bytes.size() >= pc64_header_size &&
        first_bytes.substr(0, 8) == std::string_view("C64File\0", 8)) {
        std::string_view name = first_bytes.substr(8, 16);
        // The name stops at its first zero byte; with none, all 16 bytes are the name.
        return {std::string(name.substr(0, name.find('\0'))), std::string(1, *type),
                pc64_header_size};
    }
    std::string lowered = lowered_ascii(extension);
    bool typed = lowered == "prg" || lowered == "seq" || lowered == "usr";
    std::string_view host_name = typed ? stem : file_name;
    return {c64_name_of_host(host_name), std::string(1, host_file_type(file_name)), 0,
            c64_name_of_host(host_name, 17).size() > 16};
}

char host_file_type(std::string_view file_name) {
    // The `min` keeps the subtraction from wrapping for names shorter than four bytes, which are
    // compared whole.
    std::string ending = lowered_ascii(
        file_name.substr(file_name.size() - std::min<std::size_t>(4, file_name.size())));
    return ending == ".prg" ? 'P' : ending == ".usr" ? 'U' : 'S';
}

} // namespace quarn
