// The streaming XML reader on its own: every token of the input, with what a decoder asks of it,
// written down as it comes. The reader's scan of the common tokens must give what its general
// reading gives, token by token and error by error, over the whole text and through a window of
// a few bytes.

#include "src/decoder/src/xml/xml_reader.h"

#include <cstring>
#include <optional>

#include "fuzz_support.h"

using quarn::xml::XmlReader;

namespace {

// The input in pieces of at most five bytes.
class SmallPieces : public quarn::ByteSource {
  public:
    explicit SmallPieces(const std::string& bytes) : _bytes(bytes) {}
    std::size_t read(char* out, std::size_t size) override {
        const std::size_t n = std::min({size, _bytes.size() - _at, std::size_t{5}});
        std::memcpy(out, _bytes.data() + _at, n);
        _at += n;
        return n;
    }

  private:
    const std::string& _bytes;
    std::size_t _at = 0;
};

std::string transcript(XmlReader& reader) {
    std::string seen;
    const auto put = [&seen](std::string_view s) {
        seen += std::to_string(s.size());
        seen += ':';
        seen += s;
    };
    try {
        for (XmlReader::Token t = reader.next(); t != XmlReader::Token::End; t = reader.next()) {
            seen += "\n" + std::to_string(static_cast<int>(t)) + " " +
                    std::to_string(reader.depth()) + " ";
            if (t == XmlReader::Token::StartElement || t == XmlReader::Token::EndElement) {
                put(reader.name());
            }
            if (t == XmlReader::Token::StartElement) {
                seen += reader.isSelfClosing() ? " /" : " >";
                const std::string_view name = reader.name();
                const std::size_t colon = name.find(':');
                const auto prefix =
                    colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
                if (auto uri = reader.namespaceUri(prefix)) put(*uri);
                for (const auto& a : reader.attributes()) {
                    put(a.name);
                    put(a.value);
                }
                if (auto r = reader.attribute("r")) put(*r);
                // The decoders skip what they do not read.
                if (name == "skip" || name == "extLst") reader.skipElement();
            } else if (t != XmlReader::Token::EndElement) {
                put(reader.text());
            }
        }
        seen += "\nend at line " + std::to_string(reader.line());
    } catch (const quarn::QuarnError& e) {
        seen += std::string("\nerror: ") + e.what();
    }
    return seen;
}

// The transcript of `bytes` read whole or in pieces, with the scan or by the general reading.
std::string read(const std::string& bytes, bool pieces, bool general) {
    std::optional<XmlReader::ScopedGeneralReading> alone;
    if (general) alone.emplace();
    std::string doc = bytes;
    if (!pieces) {
        XmlReader reader(doc, "part.xml");
        return transcript(reader);
    }
    SmallPieces source(bytes);
    XmlReader reader(source, "part.xml", 1 << 20, 5);
    return transcript(reader);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes = quarn::fuzz::bytesOf(data, size);
    // The decoders hand the reader only text that has passed the UTF-8 check.
    if (!quarn::text::isValidUtf8(bytes)) return 0;
    for (const bool pieces : {false, true}) {
        const std::string scanned = read(bytes, pieces, false);
        const std::string general = read(bytes, pieces, true);
        if (scanned != general) {
            std::fprintf(stderr, "%s, scanned:%s\ngeneral reading:%s\n",
                         pieces ? "in pieces" : "whole", scanned.c_str(), general.c_str());
            std::abort();
        }
    }
    return 0;
}
