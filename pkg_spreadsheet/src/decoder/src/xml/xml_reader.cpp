#include "xml_reader.h"

#include <algorithm>
#include <cstring>

#include "pkg_core.h"

namespace quarn::xml {

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isNameStop(char c) {
    return isSpace(c) || c == '/' || c == '>' || c == '=' || c == '<' || c == '"' || c == '\'' ||
           c == '&' || c == '?' || c == '!';
}

bool isXmlChar(std::uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

}  // namespace

XmlReader::XmlReader(std::string& doc, std::string partName)
    : _doc(doc), _partName(std::move(partName)) {
    if (_doc.size() >= 3 && _doc.compare(0, 3, "\xEF\xBB\xBF") == 0) _pos = 3;
    _stack.reserve(16);
    _attributes.reserve(8);
}

std::size_t XmlReader::_lineAt(std::size_t pos) const {
    pos = std::min(pos, _doc.size());
    if (pos < _countedPos) {
        _countedPos = 0;
        _countedLine = 1;
    }
    _countedLine +=
        static_cast<std::size_t>(std::count(_doc.begin() + static_cast<std::ptrdiff_t>(_countedPos),
                                            _doc.begin() + static_cast<std::ptrdiff_t>(pos), '\n'));
    _countedPos = pos;
    return _countedLine;
}

void XmlReader::fail(const std::string& message) const {
    throw FormatError(_partName + ": XML is not well-formed: " + message + " (line " +
                      std::to_string(_lineAt(_pos)) + ")");
}

std::optional<std::string_view> XmlReader::attribute(std::string_view qualifiedName) const {
    for (const auto& a : _attributes) {
        if (a.name == qualifiedName) return a.value;
    }
    return std::nullopt;
}

std::optional<std::string_view> XmlReader::namespaceUri(std::string_view prefix) const {
    for (auto it = _namespaces.rbegin(); it != _namespaces.rend(); ++it) {
        if (it->prefix == prefix) return it->uri;
    }
    return std::nullopt;
}

void XmlReader::_skipWhitespace() {
    while (_pos < _doc.size() && isSpace(_doc[_pos])) ++_pos;
}

std::string_view XmlReader::_parseName() {
    const std::size_t begin = _pos;
    while (_pos < _doc.size() && !isNameStop(_doc[_pos])) ++_pos;
    if (_pos == begin) fail("a name is expected");
    const char first = _doc[begin];
    if ((first >= '0' && first <= '9') || first == '-' || first == '.' || first == ':') {
        fail("invalid name '" + _doc.substr(begin, _pos - begin) + "'");
    }
    return std::string_view(_doc).substr(begin, _pos - begin);
}

std::string_view XmlReader::_resolveReferences(std::size_t begin, std::size_t end, bool attribute) {
    char* data = _doc.data();
    std::size_t r = begin;
    if (attribute) {
        while (r < end && data[r] != '&' && data[r] != '\t' && data[r] != '\n' && data[r] != '\r')
            ++r;
    } else {
        const char* amp = static_cast<const char*>(std::memchr(data + begin, '&', end - begin));
        r = amp == nullptr ? end : static_cast<std::size_t>(amp - data);
    }
    if (r == end) return std::string_view(data + begin, end - begin);

    std::size_t w = r;
    while (r < end) {
        const char c = data[r];
        if (attribute && (c == '\t' || c == '\n' || c == '\r')) {
            // An attribute value is normalised as any XML parser does: each white-space
            // character written in it, and a line end written as CR LF, becomes one space; a
            // reference keeps the character it stands for.
            data[w++] = ' ';
            ++r;
            if (c == '\r' && r < end && data[r] == '\n') ++r;
            continue;
        }
        if (c != '&') {
            data[w++] = c;
            ++r;
            continue;
        }
        // A character reference may carry any number of leading zeros, so the end of a
        // reference is not looked for within a fixed distance.
        const char* semi = static_cast<const char*>(std::memchr(data + r, ';', end - r));
        const std::size_t refLength =
            semi == nullptr ? 0 : static_cast<std::size_t>(semi - data) - r - 1;
        if (semi == nullptr || (refLength > 8 && data[r + 1] != '#')) {
            _pos = r;
            fail("'&' that starts no reference");
        }
        const std::string_view ref(data + r + 1, refLength);
        const std::size_t next = static_cast<std::size_t>(semi - data) + 1;
        if (ref == "lt") {
            data[w++] = '<';
        } else if (ref == "gt") {
            data[w++] = '>';
        } else if (ref == "amp") {
            data[w++] = '&';
        } else if (ref == "apos") {
            data[w++] = '\'';
        } else if (ref == "quot") {
            data[w++] = '"';
        } else if (ref.size() >= 2 && ref[0] == '#') {
            std::uint32_t code = 0;
            const bool hex = ref[1] == 'x';
            const std::string_view digits = ref.substr(hex ? 2 : 1);
            bool ok = !digits.empty();
            for (char d : digits) {
                int v = -1;
                if (d >= '0' && d <= '9')
                    v = d - '0';
                else if (hex && d >= 'a' && d <= 'f')
                    v = d - 'a' + 10;
                else if (hex && d >= 'A' && d <= 'F')
                    v = d - 'A' + 10;
                if (v < 0) {
                    ok = false;
                    break;
                }
                // Past the last code point the value only has to stay invalid.
                if (code <= 0x10FFFF) code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
            }
            if (!ok || !isXmlChar(code)) {
                _pos = r;
                fail("invalid character reference '&" + std::string(ref) + ";'");
            }
            std::string utf8;
            text::appendUtf8(utf8, code);
            std::memcpy(data + w, utf8.data(), utf8.size());
            w += utf8.size();
        } else {
            _pos = r;
            fail("unknown entity '&" + std::string(ref) + ";'");
        }
        r = next;
    }
    return std::string_view(data + begin, w - begin);
}

XmlReader::Token XmlReader::next() {
    if (_popPending) {
        // The element whose end was handed out last is closed now.
        _popPending = false;
        _stack.pop_back();
        while (!_namespaces.empty() && _namespaces.back().depth > static_cast<int>(_stack.size())) {
            _namespaces.pop_back();
        }
    }
    if (_pendingEnd) {
        _pendingEnd = false;
        _selfClosing = false;
        _attributes.clear();
        _depth = static_cast<int>(_stack.size());
        _name = _stack.back();
        _popPending = true;
        return _token = Token::EndElement;
    }
    _attributes.clear();
    _selfClosing = false;
    while (true) {
        if (_pos >= _doc.size()) {
            if (!_stack.empty())
                fail("end of document inside element '" + std::string(_stack.back()) + "'");
            if (!_seenRoot) fail("no root element");
            _depth = 0;
            return _token = Token::End;
        }
        if (_doc[_pos] == '<') return _token = _parseMarkup();
        if (_stack.empty()) {
            _skipWhitespace();
            if (_pos < _doc.size() && _doc[_pos] != '<') fail("text outside the root element");
            continue;
        }
        return _token = _parseText();
    }
}

XmlReader::Token XmlReader::_parseText() {
    const std::size_t begin = _pos;
    const char* lt =
        static_cast<const char*>(std::memchr(_doc.data() + _pos, '<', _doc.size() - _pos));
    const std::size_t end = lt ? static_cast<std::size_t>(lt - _doc.data()) : _doc.size();
    _text = _resolveReferences(begin, end);
    _pos = end;
    _depth = static_cast<int>(_stack.size());
    return Token::Text;
}

XmlReader::Token XmlReader::_parseMarkup() {
    const std::string_view rest = std::string_view(_doc).substr(_pos);
    _depth = static_cast<int>(_stack.size());
    if (rest.starts_with("<?")) {
        const std::size_t close = _doc.find("?>", _pos + 2);
        if (close == std::string::npos) fail("processing instruction not closed");
        const bool declaration = rest.starts_with("<?xml") && rest.size() > 5 && isSpace(rest[5]);
        if (declaration && _started) fail("XML declaration not at the start");
        _started = true;
        _name = std::string_view(_doc).substr(_pos + 2, 0);
        _text = std::string_view(_doc).substr(_pos + 2, close - _pos - 2);
        _pos = close + 2;
        if (declaration) return next();
        return Token::ProcessingInstruction;
    }
    _started = true;
    if (rest.starts_with("<!--")) {
        const std::size_t close = _doc.find("-->", _pos + 4);
        if (close == std::string::npos) fail("comment not closed");
        _text = std::string_view(_doc).substr(_pos + 4, close - _pos - 4);
        _pos = close + 3;
        return Token::Comment;
    }
    if (rest.starts_with("<![CDATA[")) {
        if (_stack.empty()) fail("CDATA section outside the root element");
        const std::size_t close = _doc.find("]]>", _pos + 9);
        if (close == std::string::npos) fail("CDATA section not closed");
        _text = std::string_view(_doc).substr(_pos + 9, close - _pos - 9);
        _pos = close + 3;
        return Token::CData;
    }
    if (rest.starts_with("<!DOCTYPE")) {
        if (_seenRoot) fail("DOCTYPE after the root element");
        const std::size_t close = _doc.find('>', _pos);
        if (close == std::string::npos) fail("DOCTYPE not closed");
        if (_doc.find('[', _pos) < close) fail("document type definitions are not supported");
        _pos = close + 1;
        return next();
    }
    if (rest.starts_with("</")) {
        _pos += 2;
        _parseEndTag();
        _popPending = true;
        return Token::EndElement;
    }
    if (rest.starts_with("<!")) fail("unexpected markup");
    ++_pos;
    _parseStartTag();
    return Token::StartElement;
}

void XmlReader::_parseStartTag() {
    if (_stack.empty() && _seenRoot) fail("more than one root element");
    _seenRoot = true;
    _name = _parseName();
    if (_stack.size() == kMaxDepth) {
        throw FormatError(_partName + ": elements nested deeper than " + std::to_string(kMaxDepth) +
                          " levels (line " + std::to_string(_lineAt(_pos)) + ")");
    }
    _stack.push_back(_name);
    const int depth = static_cast<int>(_stack.size());
    _depth = depth;
    while (true) {
        const std::size_t before = _pos;
        _skipWhitespace();
        if (_pos >= _doc.size()) fail("start tag of '" + std::string(_name) + "' not closed");
        const char c = _doc[_pos];
        if (c == '>') {
            ++_pos;
            break;
        }
        if (c == '/') {
            if (_pos + 1 >= _doc.size() || _doc[_pos + 1] != '>') fail("'/' not followed by '>'");
            _pos += 2;
            _selfClosing = true;
            _pendingEnd = true;
            break;
        }
        if (_pos == before) fail("white space expected between attributes");
        if (_attributes.size() == kMaxAttributes) {
            throw FormatError(_partName + ": element '" + std::string(_name) + "' has more than " +
                              std::to_string(kMaxAttributes) + " attributes (line " +
                              std::to_string(_lineAt(_pos)) + ")");
        }
        const std::string_view attrName = _parseName();
        _skipWhitespace();
        if (_pos >= _doc.size() || _doc[_pos] != '=')
            fail("'=' expected after attribute '" + std::string(attrName) + "'");
        ++_pos;
        _skipWhitespace();
        if (_pos >= _doc.size() || (_doc[_pos] != '"' && _doc[_pos] != '\'')) {
            fail("quoted value expected for attribute '" + std::string(attrName) + "'");
        }
        const char quote = _doc[_pos++];
        const std::size_t valueBegin = _pos;
        const std::size_t close = _doc.find(quote, _pos);
        if (close == std::string::npos)
            fail("value of attribute '" + std::string(attrName) + "' not closed");
        if (std::memchr(_doc.data() + valueBegin, '<', close - valueBegin) != nullptr) {
            fail("'<' in the value of attribute '" + std::string(attrName) + "'");
        }
        for (const auto& a : _attributes) {
            if (a.name == attrName) fail("attribute '" + std::string(attrName) + "' given twice");
        }
        const std::string_view value = _resolveReferences(valueBegin, close, true);
        _pos = close + 1;
        _attributes.push_back({attrName, value});
        if (attrName == "xmlns") {
            _namespaces.push_back({depth, std::string_view(), value});
        } else if (attrName.starts_with("xmlns:")) {
            _namespaces.push_back({depth, attrName.substr(6), value});
        }
    }
}

void XmlReader::_parseEndTag() {
    const std::string_view name = _parseName();
    _skipWhitespace();
    if (_pos >= _doc.size() || _doc[_pos] != '>')
        fail("end tag of '" + std::string(name) + "' not closed");
    ++_pos;
    if (_stack.empty() || _stack.back() != name) {
        fail("end tag '" + std::string(name) + "' does not match" +
             (_stack.empty() ? std::string() : " '" + std::string(_stack.back()) + "'"));
    }
    _name = name;
    _depth = static_cast<int>(_stack.size());
}

void XmlReader::skipElement() {
    if (_token != Token::StartElement) return;
    const int depth = _depth;
    while (true) {
        const Token t = next();
        if (t == Token::EndElement && _depth == depth) return;
        if (t == Token::End) return;
    }
}

}  // namespace quarn::xml
