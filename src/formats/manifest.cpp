/*
 * Turns the record of a member or of a library into one line of JSON. An object grows as text:
 * field adds the comma, the quoted name and a value that is already JSON, text_field and
 * number_field convert their value first, and closed ends the line. Fields come out in the order
 * of the calls, and text is quoted and escaped in json_string alone. A value that is not known is
 * either written as null or its field is left out, depending on the field.
 */
#include "formats/manifest.hpp"

#include "formats/charset.hpp"
#include "formats/containers.hpp"

namespace quarn {

namespace {

std::string hex_bytes(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    // The bytes are taken as unsigned, since a negative char would index outside the digits. Each
    // gives two digits, the high half first: 0xC1 becomes "c1".
    for (unsigned char byte : bytes) {
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

struct json_object {
    std::string text = "{";
};

// `raw_value` goes in as it is, so it must be finished JSON: a number, true, false, null, a quoted
// string or an array.
void field(json_object& object, std::string_view name, std::string_view raw_value) {
    // The text starts as "{", so more than one byte means that a field is already there and needs
    // a comma after it.
    if (object.text.size() > 1)
        object.text += ',';
    object.text += json_string(name);
    object.text += ':';
    object.text += raw_value;
}

void text_field(json_object& object, std::string_view name, std::string_view value) {
    field(object, name, json_string(value));
}

// `Number` cannot be deduced from a plain value, so such callers name it; those that pass an
// optional need not. An empty optional is written as null.
template <typename Number>
void number_field(json_object& object, std::string_view name, std::optional<Number> value) {
    field(object, name, value ? std::to_string(*value) : "null");
}

std::string closed(json_object& object) {
    return object.text + "}\n";
}

} // namespace

std::string json_string(std::string_view text) {
    std::string quoted = "\"";
    for (std::size_t at = 0; at < text.size();) {
        auto byte = static_cast<unsigned char>(text[at]);
        std::size_t length = utf8_length(text, at);
        // Tested before the rest, so that the branches below see only valid UTF-8. One bad byte is
        // replaced at a time, and reading resumes at the next.
        if (length == 0) {
            quoted += "\xEF\xBF\xBD"; // U+FFFD
            ++at;
        } else if (byte == '"' || byte == '\\') {
            quoted += '\\';
            quoted += static_cast<char>(byte);
            ++at;
        } else if (byte < 0x20 || byte == 0x7F) {
            static constexpr char digits[] = "0123456789abcdef";
            quoted += "\\u00";
            quoted += digits[byte >> 4];
            quoted += digits[byte & 15];
            ++at;
        } else {
            quoted.append(text, at, length);
            at += length;
        }
    }
    return quoted + "\"";
}

std::string member_json(const member_record& record) {
    // The record only points to its entry, which must be set and still alive here; it is not
    // checked for null.
    const dir_entry& entry = *record.entry;
    json_object object;
    text_field(object, "record", "member");
    text_field(object, "library", record.library);
    number_field<std::size_t>(object, "number", record.number);
    // A zip's names are the host's UTF-8 already; a C64's are PETSCII.
    text_field(object, "name",
               is_host_file(entry.place) ? entry.stored_name
                                         : show_name(entry.stored_name, charset::lower).text);
    // Keeps the exact stored bytes, which "name" can lose: in a host file's name, bytes that are
    // not UTF-8 become U+FFFD there.
    text_field(object, "name_hex", hex_bytes(entry.stored_name));
    if (record.path != nullptr) {
        std::string names = "[", hex = "[";
        std::size_t level = 0;
        for (const std::string& name : *record.path) {
            if (names.size() > 1) {
                names += ',';
                hex += ',';
            }
            // `level` counts from the outermost container, and the first `host_names` names pass
            // as they are. With `host_names` 1 and two names, the first is used directly and the
            // second goes through show_name.
            names += json_string(
                level++ < record.host_names ? name : show_name(name, charset::lower).text);
            hex += json_string(hex_bytes(name));
        }
        field(object, "path", names + "]");
        field(object, "path_hex", hex + "]");
        number_field<std::size_t>(object, "depth", record.path->size());
    }
    text_field(object, "type", std::string(1, c64_type_letter(entry)));
    number_field<std::int32_t>(object, "size", entry.size);
    number_field(object, "offset", record.offset);
    // Both conditions are needed: enough bytes may be read and still be the wrong ones, and right
    // ones may be too few, as 200 of 254.
    field(object, "complete", record.right && record.bytes_read >= entry.size ? "true" : "false");
    text_field(object, "crc32", record.sums.crc32);
    text_field(object, "md5", record.sums.md5);
    text_field(object, "sha1", record.sums.sha1);
    number_field<std::uint16_t>(object, "load_address", record.look.load_address);
    field(object, "basic", record.look.basic ? "true" : "false");
    number_field<std::uint32_t>(object, "sys", record.look.sys_address);
    field(object, "kind", record.look.kind.empty() ? "null" : json_string(record.look.kind));
    // Without dissolving the field is left out, so a null here means that no file holds the
    // member, not that none was asked for.
    if (record.dissolving)
        field(object, "file", record.file ? json_string(*record.file) : "null");
    return closed(object);
}

namespace {

// A JSON array of strings.
std::string json_list(const std::vector<std::string>& texts) {
    std::string list = "[";
    for (const std::string& text : texts) {
        if (list.size() > 1)
            list += ',';
        list += json_string(text);
    }
    return list + "]";
}

} // namespace

std::string library_json(const library_record& record) {
    json_object object;
    text_field(object, "record", "library");
    text_field(object, "library", record.library);
    text_field(object, "path", record.path);
    // An empty kind, layers or undecoded leaves its field out, as does an unset bytes_after below.
    // "problems" is written even when there are none, as "[]".
    if (!record.kind.empty())
        text_field(object, "kind", record.kind);
    if (!record.layers.empty())
        field(object, "layers", json_list(record.layers));
    if (!record.undecoded.empty())
        field(object, "undecoded", json_list(record.undecoded));
    field(object, "ok", record.ok ? "true" : "false");
    number_field<std::int64_t>(object, "members", record.members);
    number_field<std::int64_t>(object, "bytes", record.bytes);
    if (record.bytes_after)
        number_field(object, "bytes_after", record.bytes_after);
    field(object, "problems", json_list(record.problems));
    return closed(object);
}

} // namespace quarn
