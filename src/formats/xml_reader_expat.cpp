#include <expat.h>

#include <memory>
#include <vector>

#include "formats/xml_reader.hpp"

namespace quarn {

namespace {

struct parser_free {
    void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};
using parser_handle = std::unique_ptr<XML_ParserStruct, parser_free>;

struct reading {
    XML_Parser parser = nullptr;
    const xml_handlers* handlers = nullptr;
    std::string text{}; // since the last tag
    std::vector<xml_attribute> attributes{};
    XML_Index last_event = 0; // where the last thing expat handed over began
    std::string problem{};
    std::size_t line = 0;
};

void stop(reading& state, std::string problem) {
    if (!state.problem.empty())
        return;
    state.problem = std::move(problem);
    state.line = XML_GetCurrentLineNumber(state.parser);
    XML_StopParser(state.parser, XML_FALSE);
}

void seen(reading& state) {
    state.last_event = XML_GetCurrentByteIndex(state.parser);
}

// Once stopped, expat may still hand over the rest of the token it is in
// (the end of an empty element): the handlers hear nothing more.
void XMLCALL on_open(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto& state = *static_cast<reading*>(data);
    if (!state.problem.empty())
        return;
    seen(state);
    state.text.clear();
    state.attributes.clear();
    for (const XML_Char** pair = attributes; *pair != nullptr; pair += 2)
        state.attributes.emplace_back(pair[0], pair[1]);
    if (std::string problem = state.handlers->opened(name, state.attributes); !problem.empty())
        stop(state, std::move(problem));
}

void XMLCALL on_close(void* data, const XML_Char* name) {
    auto& state = *static_cast<reading*>(data);
    if (!state.problem.empty())
        return;
    seen(state);
    if (std::string problem = state.handlers->closed(name, state.text); !problem.empty())
        stop(state, std::move(problem));
    state.text.clear();
}

void XMLCALL on_text(void* data, const XML_Char* text, int length) {
    auto& state = *static_cast<reading*>(data);
    if (!state.problem.empty())
        return;
    seen(state);
    state.text.append(text, static_cast<std::size_t>(length));
    if (state.text.size() > xml_token_limit)
        stop(state, "a text longer than 1 MiB; not a catalogue");
}

// Entities are how a few bytes of XML ask for gigabytes, and an external
// one how they ask for another file; a catalogue needs neither.
void XMLCALL on_entity(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                       const XML_Char*, const XML_Char*, const XML_Char*) {
    stop(*static_cast<reading*>(data), "declares an entity, which a catalogue has no need of");
}

void XMLCALL on_anything_else(void* data, const XML_Char*, int) {
    seen(*static_cast<reading*>(data));
}

} // namespace

xml_result read_xml(const byte_source& source, const xml_handlers& handlers) {
    parser_handle parser(XML_ParserCreate(nullptr));
    if (!parser)
        return {"out of memory", 0};
    reading state{parser.get(), &handlers};
    XML_SetUserData(parser.get(), &state);
    XML_SetElementHandler(parser.get(), on_open, on_close);
    XML_SetCharacterDataHandler(parser.get(), on_text);
    XML_SetEntityDeclHandler(parser.get(), on_entity);
    XML_SetDefaultHandlerExpand(parser.get(), on_anything_else);
    // Never read a DOCTYPE's external file, nor its parameter entities.
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
    constexpr int chunk = 1 << 16;
    XML_Index fed = 0;
    for (bool last = false; !last;) {
        void* buffer = XML_GetBuffer(parser.get(), chunk);
        if (buffer == nullptr)
            return {"out of memory", 0};
        std::size_t got = source({static_cast<char*>(buffer), chunk});
        last = got == 0;
        fed += static_cast<XML_Index>(got);
        if (XML_ParseBuffer(parser.get(), static_cast<int>(got), last) != XML_STATUS_OK) {
            if (!state.problem.empty())
                return {state.problem, state.line};
            return {std::string("not XML: ") + XML_ErrorString(XML_GetErrorCode(parser.get())),
                    static_cast<std::size_t>(XML_GetCurrentLineNumber(parser.get()))};
        }
        // A tag expat is still gathering is held whole in its buffer.
        if (fed - state.last_event > static_cast<XML_Index>(xml_token_limit) + chunk)
            return {"a tag longer than 1 MiB; not a catalogue",
                    static_cast<std::size_t>(XML_GetCurrentLineNumber(parser.get()))};
    }
    return {};
}

} // namespace quarn
