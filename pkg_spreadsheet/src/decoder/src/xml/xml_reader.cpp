#include "xml_reader.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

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

thread_local std::size_t tDefaultWindow = XmlReader::kWindow;

}  // namespace

XmlReader::ScopedDefaultWindow::ScopedDefaultWindow(std::size_t bytes) : _previous(tDefaultWindow) {
    tDefaultWindow = bytes;
}

XmlReader::ScopedDefaultWindow::~ScopedDefaultWindow() {
    tDefaultWindow = _previous;
}

XmlReader::XmlReader(std::string& doc, std::string partName)
    : _data(doc.data()), _end(doc.size()), _partName(text::forMessage(partName)) {
    if (_view().starts_with("\xEF\xBB\xBF")) _pos = 3;
    _stack.reserve(16);
    _attributes.reserve(8);
}

XmlReader::XmlReader(ByteSource& source, std::string partName, std::size_t maxToken,
                     std::size_t window)
    : _source(&source),
      _sourceEnded(false),
      _maxToken(std::clamp<std::size_t>(maxToken, 1, SIZE_MAX / 2)),
      _partName(text::forMessage(partName)) {
    if (window == 0) window = tDefaultWindow;
    _resizeWindow(std::max<std::size_t>(std::min(window, _maxToken + 1), 1));
    while (_end < 3 && _refill()) {
    }
    if (_view().starts_with("\xEF\xBB\xBF")) _pos = 3;
    _stack.reserve(16);
    _attributes.reserve(8);
}

std::size_t XmlReader::_lineAt(std::size_t pos) const {
    pos = std::min(pos, _end);
    if (pos < _countedPos) {
        _countedPos = 0;
        _countedLine = _baseLine;
    }
    const char* p = _data + _countedPos;
    const char* const end = _data + pos;
    while (
        (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p))))) {
        ++_countedLine;
        ++p;
    }
    _countedPos = pos;
    return _countedLine;
}

void XmlReader::_resizeWindow(std::size_t size) {
    char* grown = static_cast<char*>(std::realloc(_window.get(), size));
    if (grown == nullptr) throw std::bad_alloc();
    static_cast<void>(_window.release());
    _window.reset(grown);
    _windowSize = size;
    _data = grown;
}

bool XmlReader::_refill() {
    if (_sourceEnded) return false;
    if (_pos != 0) {
        // The bytes before the current token are read: count their lines, then let them go.
        _keepOpenNames();
        _baseLine = _lineAt(_pos);
        std::memmove(_data, _data + _pos, _end - _pos);
        _end -= _pos;
        _pos = 0;
        _countedPos = 0;
        _countedLine = _baseLine;
    }
    if (_end == _windowSize) {
        // One token fills the window: widen it, up to the bound and the one byte after a token
        // that shows where a text ends.
        if (_end > _maxToken) {
            throw FormatError(_partName + ": an XML token longer than the bound of " +
                              std::to_string(_maxToken) + " bytes (line " +
                              std::to_string(_lineAt(_pos)) + ")");
        }
        _resizeWindow(std::min(_windowSize * 2, _maxToken + 1));
    }
    const std::size_t got = _source->read(_data + _end, _windowSize - _end);
    if (got == 0) {
        _sourceEnded = true;
        _checkFrom = SIZE_MAX;
        return false;
    }
    _end += got;
    std::size_t lastLt = _end;
    while (lastLt > _pos && _data[lastLt - 1] != '<') --lastLt;
    _checkFrom = lastLt > _pos ? lastLt - 1 : 0;
    return true;
}

// Whether the token at _pos ends within the window, found the way its parser will find its end:
// text at the next '<'; a start tag at a '>' outside quoted values; an end tag at the next '>';
// the others at their closing marks. What the parser then reads of the token lies within.
bool XmlReader::_tokenComplete() const {
    const std::string_view rest = _view().substr(_pos);
    if (rest[0] != '<') return std::memchr(rest.data(), '<', rest.size()) != nullptr;
    if (rest.size() < 2) return false;
    switch (rest[1]) {
        case '?':
            return rest.find("?>", 2) != std::string_view::npos;
        case '/':
            return rest.find('>', 2) != std::string_view::npos;
        case '!':
            // Enough to tell the kinds of markup apart, then their ends.
            if (rest.size() < 9) return false;
            if (rest.starts_with("<!--")) return rest.find("-->", 4) != std::string_view::npos;
            if (rest.starts_with("<![CDATA[")) return rest.find("]]>", 9) != std::string_view::npos;
            if (rest.starts_with("<!DOCTYPE")) return rest.find('>') != std::string_view::npos;
            return true;
        default:
            break;
    }
    const char* p = rest.data() + 1;
    const char* const end = rest.data() + rest.size();
    for (; p < end; ++p) {
        const char c = *p;
        if (c == '>') return true;
        if (c == '"' || c == '\'') {
            p = static_cast<const char*>(
                std::memchr(p + 1, c, static_cast<std::size_t>(end - p - 1)));
            if (p == nullptr) return false;
        }
    }
    return false;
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
    std::size_t pos = _pos;
    while (pos < _end && isSpace(_data[pos])) ++pos;
    _pos = pos;
}

// Copies the names of the open elements and the namespaces in scope that still view the window,
// before it drops or moves their bytes: each is copied once, however long it stays open.
void XmlReader::_keepOpenNames() {
    for (std::size_t i = _keptNames.size(); i < _stack.size(); ++i) {
        _stack[i] = _keptNames.emplace_back(_stack[i]);
    }
    for (std::size_t i = _keptNamespaces.size() / 2; i < _namespaces.size(); ++i) {
        _namespaces[i].prefix = _keptNamespaces.emplace_back(_namespaces[i].prefix);
        _namespaces[i].uri = _keptNamespaces.emplace_back(_namespaces[i].uri);
    }
}

std::string_view XmlReader::_parseName() {
    const std::size_t begin = _pos;
    std::size_t pos = begin;
    while (pos < _end && !isNameStop(_data[pos])) ++pos;
    _pos = pos;
    if (_pos == begin) fail("a name is expected");
    const char first = _data[begin];
    if ((first >= '0' && first <= '9') || first == '-' || first == '.' || first == ':') {
        fail("invalid name '" + text::forMessage(_view().substr(begin, _pos - begin)) + "'");
    }
    return _view().substr(begin, _pos - begin);
}

std::string_view XmlReader::_resolveReferences(std::size_t begin, std::size_t end, bool attribute) {
    char* data = _data;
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
                fail("invalid character reference '&" + text::forMessage(ref) + ";'");
            }
            std::string utf8;
            text::appendUtf8(utf8, code);
            std::memcpy(data + w, utf8.data(), utf8.size());
            w += utf8.size();
        } else {
            _pos = r;
            fail("unknown entity '&" + text::forMessage(ref) + ";'");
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
        if (_keptNames.size() > _stack.size()) _keptNames.pop_back();
        while (!_namespaces.empty() && _namespaces.back().depth > static_cast<int>(_stack.size())) {
            _namespaces.pop_back();
            if (_keptNamespaces.size() > 2 * _namespaces.size()) {
                _keptNamespaces.pop_back();
                _keptNamespaces.pop_back();
            }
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
        if (_pos >= _end && !_refill()) {
            if (!_stack.empty())
                fail("end of document inside element '" + text::forMessage(_stack.back()) + "'");
            if (!_seenRoot) fail("no root element");
            _depth = 0;
            return _token = Token::End;
        }
        if (_data[_pos] != '<' && _stack.empty()) {
            do {
                _skipWhitespace();
            } while (_pos >= _end && _refill());
            if (_pos < _end && _data[_pos] != '<') fail("text outside the root element");
            continue;
        }
        // A text, start tag or end tag that starts before the window's last '<' ends before it:
        // the parser reads past a '<' only inside a quoted value, where it is an error (that
        // _parseStartTag settles). The last token begun is looked at whole here, other markup
        // in _parseMarkup.
        if (_pos >= _checkFrom) {
            while (!_sourceEnded && !_tokenComplete()) _refill();
        }
        if (_data[_pos] == '<') return _token = _parseMarkup();
        return _token = _parseText();
    }
}

XmlReader::Token XmlReader::_parseText() {
    const std::size_t begin = _pos;
    const char* lt = static_cast<const char*>(std::memchr(_data + _pos, '<', _end - _pos));
    const std::size_t end = lt ? static_cast<std::size_t>(lt - _data) : _end;
    _text = _resolveReferences(begin, end);
    _pos = end;
    _depth = static_cast<int>(_stack.size());
    return Token::Text;
}

XmlReader::Token XmlReader::_parseMarkup() {
    if (!_sourceEnded && _pos + 1 < _end && (_data[_pos + 1] == '?' || _data[_pos + 1] == '!')) {
        while (!_sourceEnded && !_tokenComplete()) _refill();
    }
    const std::string_view rest = _view().substr(_pos);
    _depth = static_cast<int>(_stack.size());
    if (rest.starts_with("<?")) {
        const std::size_t close = _view().find("?>", _pos + 2);
        if (close == std::string_view::npos) fail("processing instruction not closed");
        const bool declaration = rest.starts_with("<?xml") && rest.size() > 5 && isSpace(rest[5]);
        if (declaration && _started) fail("XML declaration not at the start");
        _started = true;
        _name = _view().substr(_pos + 2, 0);
        _text = _view().substr(_pos + 2, close - _pos - 2);
        _pos = close + 2;
        if (declaration) return next();
        return Token::ProcessingInstruction;
    }
    _started = true;
    if (rest.starts_with("<!--")) {
        const std::size_t close = _view().find("-->", _pos + 4);
        if (close == std::string_view::npos) fail("comment not closed");
        _text = _view().substr(_pos + 4, close - _pos - 4);
        _pos = close + 3;
        return Token::Comment;
    }
    if (rest.starts_with("<![CDATA[")) {
        if (_stack.empty()) fail("CDATA section outside the root element");
        const std::size_t close = _view().find("]]>", _pos + 9);
        if (close == std::string_view::npos) fail("CDATA section not closed");
        _text = _view().substr(_pos + 9, close - _pos - 9);
        _pos = close + 3;
        return Token::CData;
    }
    if (rest.starts_with("<!DOCTYPE")) {
        if (_seenRoot) fail("DOCTYPE after the root element");
        const std::size_t close = _view().find('>', _pos);
        if (close == std::string_view::npos) fail("DOCTYPE not closed");
        if (_view().find('[', _pos) < close) fail("document type definitions are not supported");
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
        if (_pos >= _end) fail("start tag of '" + text::forMessage(_name) + "' not closed");
        const char c = _data[_pos];
        if (c == '>') {
            ++_pos;
            break;
        }
        if (c == '/') {
            if (_pos + 1 >= _end || _data[_pos + 1] != '>') fail("'/' not followed by '>'");
            _pos += 2;
            _selfClosing = true;
            _pendingEnd = true;
            break;
        }
        if (_pos == before) fail("white space expected between attributes");
        if (_attributes.size() == kMaxAttributes) {
            throw FormatError(_partName + ": element '" + text::forMessage(_name) +
                              "' has more than " + std::to_string(kMaxAttributes) +
                              " attributes (line " + std::to_string(_lineAt(_pos)) + ")");
        }
        const std::string_view attrName = _parseName();
        _skipWhitespace();
        if (_pos >= _end || _data[_pos] != '=')
            fail("'=' expected after attribute '" + text::forMessage(attrName) + "'");
        ++_pos;
        _skipWhitespace();
        if (_pos >= _end || (_data[_pos] != '"' && _data[_pos] != '\'')) {
            fail("quoted value expected for attribute '" + text::forMessage(attrName) + "'");
        }
        const char quote = _data[_pos++];
        const std::size_t valueBegin = _pos;
        std::size_t close = _view().find(quote, _pos);
        if (close == std::string_view::npos && !_sourceEnded) {
            // The value runs past the window's end, so over the '<' that next() saw after the
            // tag's start: an error either way, and which one depends on whether a quote
            // closes it further on.
            const std::string name(attrName);
            std::size_t searched = _end - _pos;
            while (close == std::string_view::npos && _refill()) {
                close = _view().find(quote, _pos + searched);
                searched = _end - _pos;
            }
            if (close == std::string_view::npos)
                fail("value of attribute '" + text::forMessage(name) + "' not closed");
            fail("'<' in the value of attribute '" + text::forMessage(name) + "'");
        }
        if (close == std::string_view::npos)
            fail("value of attribute '" + text::forMessage(attrName) + "' not closed");
        if (std::memchr(_data + valueBegin, '<', close - valueBegin) != nullptr) {
            fail("'<' in the value of attribute '" + text::forMessage(attrName) + "'");
        }
        for (const auto& a : _attributes) {
            if (a.name == attrName)
                fail("attribute '" + text::forMessage(attrName) + "' given twice");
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
    if (_pos >= _end || _data[_pos] != '>')
        fail("end tag of '" + text::forMessage(name) + "' not closed");
    ++_pos;
    if (_stack.empty() || _stack.back() != name) {
        fail("end tag '" + text::forMessage(name) + "' does not match" +
             (_stack.empty() ? std::string() : " '" + text::forMessage(_stack.back()) + "'"));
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
