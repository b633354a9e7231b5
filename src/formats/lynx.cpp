/*
 * Reads the text directory at the front of a Lynx archive and works out where each file's data
 * lies and how long it is. lynx_directory_start skips a stub, if there is one, and checks the
 * header line; read_lynx_directory then takes the lines in fixed order from one line_reader, so
 * one line too many or too few would shift the later fields. Data positions are not in the text:
 * they are running sums of block counts. Trouble is reported in `damage`, and the entries read
 * before it are kept.
 */
#include "formats/lynx.hpp"

#include <algorithm>
#include <string>

namespace quarn {

namespace {

// The length is given because the literal starts with zero bytes; without it the view would be
// empty, and an empty text is found everywhere.
constexpr std::string_view stub_end("\0\0\0\r", 4);

// A reader of the directory's lines, each ended by a carriage return.
struct line_reader {
    std::string_view text;
    std::size_t at = 0;

    // An empty line comes back as an empty view. Text with no carriage return after it counts as
    // no line, and `at` then stays where it was.
    std::optional<std::string_view> next() {
        std::size_t end = text.find('\r', at);
        if (end == std::string_view::npos)
            return std::nullopt;
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        return line;
    }
};

// Decimal digits with any blanks around them; nothing when that is not all.
std::optional<std::int64_t> number_in(std::string_view line) {
    std::size_t first = line.find_first_not_of(' ');
    std::size_t last = line.find_last_not_of(' ');
    // A blank line is caught first, as both positions are npos then. The limit of nine digits
    // keeps the value, and later its product with the block size, far inside 64 bits.
    if (first == std::string_view::npos || last - first + 1 > 9)
        return std::nullopt;
    std::int64_t value = 0;
    for (char digit : line.substr(first, last - first + 1)) {
        if (digit < '0' || digit > '9')
            return std::nullopt;
        value = value * 10 + (digit - '0');
    }
    return value;
}

// The header line: blanks, the directory blocks, blanks, the signature.
std::optional<std::int64_t> directory_blocks(std::string_view line) {
    std::size_t first = line.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return std::nullopt;
    std::size_t end = line.find_first_not_of("0123456789", first);
    // Refuses a line that does not start with a digit after its blanks, one that ends with the
    // digits, and one without the signature behind them.
    if (end == first || end == std::string_view::npos ||
        line.find("LYNX", end) == std::string_view::npos)
        return std::nullopt;
    return number_in(line.substr(first, end - first));
}

} // namespace

std::optional<std::size_t> lynx_directory_start(std::string_view first) {
    std::size_t start = 0;
    // A stub's end is looked for only in the first 1024 bytes; when none is found there, the
    // directory has to begin at the first byte.
    if (std::size_t stub = first.substr(0, 1024).find(stub_end); stub != std::string_view::npos)
        start = stub + stub_end.size();
    line_reader lines{first.substr(start)};
    std::optional<std::string_view> header = lines.next();
    if (!header || !directory_blocks(*header))
        return std::nullopt;
    return start;
}

archive_directory read_lynx_directory(std::string_view head, std::int64_t file_size) {
    archive_directory directory;
    std::optional<std::size_t> start = lynx_directory_start(head);
    if (!start)
        return directory;
    line_reader lines{head, *start};
    // Both results are used without a test because lynx_directory_start has already read this same
    // line with success.
    std::int64_t blocks = *directory_blocks(*lines.next());
    std::optional<std::string_view> count_line = lines.next();
    std::optional<std::int64_t> count = count_line ? number_in(*count_line) : std::nullopt;
    if (!count) {
        directory.damage.push_back("the file count is not a number");
        return directory;
    }
    // With 254 bytes a block, a directory of 2 blocks puts the first file's data at 508.
    std::int64_t at = blocks * c64_block; // the stub's blocks count too
    for (std::int64_t number = 1; number <= *count; ++number) {
        std::string member = "member " + std::to_string(number);
        std::optional<std::string_view> name = lines.next();
        std::optional<std::string_view> block_line = name ? lines.next() : std::nullopt;
        std::optional<std::string_view> type_line = block_line ? lines.next() : std::nullopt;
        std::optional<std::int64_t> file_blocks =
            block_line ? number_in(*block_line) : std::nullopt;
        // Reading stops at a bad entry: without its block count, the place of each later file is
        // unknown. The message counts this member among those not read.
        if (!type_line || !file_blocks ||
            type_line->find_first_not_of(' ') == std::string_view::npos) {
            directory.damage.push_back(member + ": the directory ends or is damaged here; " +
                                       std::to_string(*count - number + 1) + " of " +
                                       std::to_string(*count) + " members not read");
            break;
        }
        member += " \"" + archive_entry(*name, 'S', 0).stored_name + "\"";
        char type = (*type_line)[type_line->find_first_not_of(' ')];
        std::int64_t record_length = 0;
        if (type == 'R') {
            // Only a relative file has this extra line. It has to be taken even when it holds no
            // number, or it would be read as the last-block size.
            std::optional<std::string_view> line = lines.next();
            std::optional<std::int64_t> length = line ? number_in(*line) : std::nullopt;
            record_length = length.value_or(0);
        }
        std::size_t before_last = lines.at;
        std::optional<std::string_view> last_line = lines.next();
        std::optional<std::int64_t> last = last_line ? number_in(*last_line) : std::nullopt;
        // Early versions leave out the last file's last-block size: it runs
        // to the end. A file of no blocks (an empty one, or a separator)
        // has nothing to run on to.
        bool runs_to_end =
            number == *count && *file_blocks > 0 && (!last || *last < 1 || *last > 255);
        if (runs_to_end)
            lines.at = before_last;
        else if (!last) {
            directory.damage.push_back(member + ": its last-block size is not a number");
            break;
        }
        // A relative file's side sectors come first, counted in its blocks.
        std::int64_t side = type == 'R' ? (*file_blocks + 119) / 121 : 0;
        std::int64_t data_blocks = std::max<std::int64_t>(*file_blocks - side, 0);
        std::int64_t data_at = at + side * c64_block;
        // The last-block size is one more than the bytes used in that block, so 255 means a full
        // one. 3 data blocks and a size of 101 give 2 * 254 + 100 = 608 bytes.
        std::int64_t size = runs_to_end        ? file_size - data_at
                            : data_blocks == 0 ? 0
                                               : (data_blocks - 1) * c64_block + *last - 1;
        if (runs_to_end && size > 0)
            directory.notes.push_back(member +
                                      ": the directory gives no size for the last file, "
                                      "so it runs to the end of the archive; transfer padding "
                                      "may follow its bytes");
        // The size is negative when the last file would start past the end of the archive.
        // Clamping comes before the check below, so that its message gives the limited size.
        size = std::clamp<std::int64_t>(size, 0, c64_file_limit);
        // A member that is cut off stays in the list with the bytes that are there: 608 bytes with
        // 400 left are reported as "400 of 608 bytes" and get the size 400. When its data would
        // start past the end, the size is 0.
        if (size > 0 && data_at + size > file_size) {
            directory.damage.push_back(
                member + ": the archive ends early: " +
                std::to_string(std::max<std::int64_t>(file_size - data_at, 0)) + " of " +
                std::to_string(size) + " bytes");
            size = std::max<std::int64_t>(std::min(size, file_size - data_at), 0);
        }
        // A type letter other than these five makes the entry a sequential file.
        dir_entry entry = archive_entry(
            *name, std::string_view("PSURD").find(type) != std::string_view::npos ? type : 'S',
            size);
        entry.record_length = static_cast<std::uint8_t>(record_length);
        entry.place.kind = container_kind::lynx;
        entry.place.at = data_at;
        entry.place.stored = size;
        directory.entries.push_back(std::move(entry));
        // The file's blocks hold its side sectors too.
        at += *file_blocks * c64_block;
    }
    return directory;
}

} // namespace quarn
