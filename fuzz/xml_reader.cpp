// The streaming XML reader on its own: every token of the input, with what a decoder asks of it.

#include "src/decoder/src/xml/xml_reader.h"

#include "fuzz_support.h"

using quarn::xml::XmlReader;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string doc = quarn::fuzz::bytesOf(data, size);
    // The decoders hand the reader only text that has passed the UTF-8 check.
    if (!quarn::text::isValidUtf8(doc)) return 0;
    try {
        XmlReader reader(doc, "part.xml");
        std::size_t seen = 0;
        for (XmlReader::Token t = reader.next(); t != XmlReader::Token::End; t = reader.next()) {
            seen += static_cast<std::size_t>(reader.depth());
            if (t == XmlReader::Token::StartElement) {
                const std::string_view name = reader.name();
                const std::size_t colon = name.find(':');
                const auto prefix =
                    colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
                if (auto uri = reader.namespaceUri(prefix)) seen += uri->size();
                for (const auto& a : reader.attributes()) seen += a.name.size() + a.value.size();
                if (auto r = reader.attribute("r")) seen += r->size();
                // The decoders skip what they do not read.
                if (name == "skip" || name == "extLst") reader.skipElement();
            } else if (t == XmlReader::Token::Text || t == XmlReader::Token::CData) {
                seen += reader.text().size();
            }
        }
        seen += reader.line();
        volatile std::size_t sink = seen;
        (void)sink;
    } catch (const quarn::QuarnError&) {
    }
    return 0;
}
