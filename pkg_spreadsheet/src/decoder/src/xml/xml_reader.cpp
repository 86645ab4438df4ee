#include "xml_reader.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "markup_scanner.h"
#include "pkg_core.h"

namespace quarn::xml {

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// A name runs up to one of these characters. Bytes beyond ASCII are not among them, so UTF-8
// letters stay in the name.
bool isNameStop(char c) {
    return isSpace(c) || c == '/' || c == '>' || c == '=' || c == '<' || c == '"' || c == '\'' ||
           c == '&' || c == '?' || c == '!';
}

// A character that no name starts with.
constexpr std::array<bool, 256> kBadNameStarts = [] {
    std::array<bool, 256> bad{};
    for (char c : std::string_view("0123456789-.:")) bad[static_cast<unsigned char>(c)] = true;
    return bad;
}();

bool isBadNameStart(char c) {
    return kBadNameStarts[static_cast<unsigned char>(c)];
}

// The bytes that end a quoted value or make its reading more than a scan.
constexpr std::array<bool, 256> kValueStops = [] {
    std::array<bool, 256> stops{};
    for (char c : std::string_view("\"'<&\t\n\r")) stops[static_cast<unsigned char>(c)] = true;
    return stops;
}();

// The slots of the attribute table: a power of two, at least twice the most attributes.
constexpr std::size_t kAttributeSlots = 2048;
constexpr std::uint16_t kNoAttribute = 0xFFFF;
static_assert(kAttributeSlots >= 2 * XmlReader::kMaxAttributes && kNoAttribute > kAttributeSlots);

constexpr std::size_t kHeldBlock = 64 * 1024;

// The characters XML 1.0 allows. Surrogates, U+FFFE, U+FFFF and most control characters are out,
// so "&#0;" is refused.
bool isXmlChar(std::uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

thread_local std::size_t tDefaultWindow = XmlReader::kWindow;
thread_local bool tScan = true;

// The bytes that make an attribute value's reading more than a scan, beside its quote, and the
// zero after the text.
constexpr std::array<bool, 256> kValueBreaks = [] {
    std::array<bool, 256> breaks{};
    for (char c : std::string_view("<&\t\n\r")) breaks[static_cast<unsigned char>(c)] = true;
    breaks[0] = true;  // the zero after the text
    return breaks;
}();

[[gnu::always_inline]] inline std::size_t lowestBit(std::uint64_t mask) {
    // Unsigned, so that the position is widened without a sign extension.
    return static_cast<unsigned>(__builtin_ctzll(mask));
}

// A walk over the structural characters of a text up to `end`, one at a time in order:
// current() gives the first one not yet passed, pass() passes it. It begins in the block the
// reader kept from its last walk when that block holds the starting position, reads the next
// block only when the one in hand has no character left, and can leave the reader the block it
// ends in. Its state is a few copies, which the compiler can keep in registers. The byte at
// `end` is readable and zero (see XmlReader::_data), so that what current() gives can be
// compared with a character before it is compared with the end.
class StructuralWalk {
  public:
    static constexpr std::size_t kBlock = MarkupScanner::kBlock;

    StructuralWalk(const char* pos, const char* end, MarkupScanner::Search search,
                   const char* keptAt, std::uint64_t keptMask)
        : _end(end), _search(search) {
        const std::uintptr_t shift =
            reinterpret_cast<std::uintptr_t>(pos) - reinterpret_cast<std::uintptr_t>(keptAt);
        if (shift < kBlock) {
            _at = keptAt;
            _mask = keptMask & (~std::uint64_t{0} << shift);
        } else {
            const MarkupScanner::Found first = search(pos, end);
            _at = first.at;
            _mask = first.mask;
        }
    }

    // Goes on from a walk's state (`at`, `mask`).
    StructuralWalk(const char* end, MarkupScanner::Search search, const char* at,
                   std::uint64_t mask)
        : _end(end), _search(search), _at(at), _mask(mask) {}

    // The first structural character not passed, or the end.
    const char* current() {
        if (_mask == 0) [[unlikely]] {
            if (static_cast<std::size_t>(_end - _at) <= kBlock) return _end;
            const MarkupScanner::Found next = _search(_at + kBlock, _end);
            _at = next.at;
            _mask = next.mask;
            if (_mask == 0) return _end;
        }
        return _at + lowestBit(_mask);
    }
    // Passes the character that current() gave last, which must be before the end.
    void pass() { _mask &= _mask - 1; }

    // The commonest attribute, ` name="value"` with no structural character in its value and
    // one right after it, all in the block in hand: `space`, the walk's current character, is
    // the white space before it. Passes it all and gives its '=' and its closing quote; false,
    // with nothing passed, for any other shape, left to the walk one character at a time. It
    // reads no block, so that what it holds stays in registers.
    [[gnu::always_inline]] bool quickAttribute(const char* space, const char*& equals,
                                               const char*& close) {
        std::uint64_t m = _mask & (_mask - 1);
        if (m == 0) return false;
        const char* const e = _at + lowestBit(m);
        // The '=' and the quote side by side, both in the block, after a name.
        if (((m >> (e - _at)) & 2) == 0 || e == space + 1 || *e != '=') return false;
        const char quote = e[1];
        if (quote != '"' && quote != '\'') return false;
        m &= m - 1;
        m &= m - 1;
        if (m == 0) return false;
        const char* const v = _at + lowestBit(m);
        if (*v != quote) return false;
        m &= m - 1;
        if (((m >> (v - _at)) & 2) == 0) return false;
        _mask = m;
        equals = e;
        close = v;
        return true;
    }

    // Whether the block in hand, from the current character, holds too few characters for
    // quickAttribute(): five (the white space, the '=', the quotes, what follows).
    bool fewLeft() const {
        std::uint64_t m = _mask;
        for (int i = 0; i < 4; ++i) m &= m - 1;
        return m == 0;
    }
    // Takes the block from `p`, the current character, on: what follows it then lies in one
    // block, up to a block's length, instead of across two.
    void restartAt(const char* p) {
        const MarkupScanner::Found found = _search(p, _end);
        _at = found.at;
        _mask = found.mask;
    }

    const char* at() const { return _at; }
    std::uint64_t mask() const { return _mask; }

    // Leaves the reader the block in hand: the characters before the walk's position are passed.
    void keep(const char*& at, std::uint64_t& mask) const {
        at = _at;
        mask = _mask;
    }

  private:
    const char* const _end;
    const MarkupScanner::Search _search;
    const char* _at;
    std::uint64_t _mask;
};

// From `p`, the walk's current character, the run of white space there is passed; returns the
// first byte after it, with the walk's current character at or after that byte.
[[gnu::always_inline]] inline const char* passSpace(StructuralWalk& walk, const char* p) {
    while (isSpace(*p)) {
        walk.current();
        walk.pass();
        ++p;
    }
    return p;
}

// Whether the `size` bytes at `a` and `b` are the same, compared in a few loads of fixed size
// (overlapping where the size is no multiple of theirs) without a call: names are short, and a
// call would make the end tag's reading save its registers.
[[gnu::always_inline]] inline bool sameBytes(const char* a, const char* b, std::size_t size) {
    const auto word = [](const char* p) {
        std::uint64_t x;
        std::memcpy(&x, p, 8);
        return x;
    };
    const auto half = [](const char* p) {
        std::uint32_t x;
        std::memcpy(&x, p, 4);
        return x;
    };
    if (size >= 8) {
        for (std::size_t i = 0; i + 8 < size; i += 8) {
            if (word(a + i) != word(b + i)) return false;
        }
        return word(a + size - 8) == word(b + size - 8);
    }
    if (size >= 4) return half(a) == half(b) && half(a + size - 4) == half(b + size - 4);
    if (size == 0) return true;
    return a[0] == b[0] && a[size / 2] == b[size / 2] && a[size - 1] == b[size - 1];
}

}  // namespace

std::string_view XmlReader::HeldText::keep(std::string_view s) {
    if (s.empty()) return {};
    if (_blocks.empty() || _blocks.back().size - _blocks.back().used < s.size()) {
        const std::size_t size = std::max(kHeldBlock, s.size());
        _blocks.push_back({std::make_unique<char[]>(size), size, 0});
    }
    Block& block = _blocks.back();
    char* at = block.bytes.get() + block.used;
    std::memcpy(at, s.data(), s.size());
    block.used += s.size();
    return {at, s.size()};
}

void XmlReader::HeldText::release(Mark mark) {
    if (mark.blocks < _blocks.size()) _blocks.resize(mark.blocks);
    if (!_blocks.empty()) _blocks.back().used = mark.used;
}

// Acts on readers built on this thread, while the object lives, with a window of 0. The destructor
// puts back the value found here, so scopes can nest.
XmlReader::ScopedDefaultWindow::ScopedDefaultWindow(std::size_t bytes) : _previous(tDefaultWindow) {
    tDefaultWindow = bytes;
}

XmlReader::ScopedDefaultWindow::~ScopedDefaultWindow() {
    tDefaultWindow = _previous;
}

XmlReader::ScopedGeneralReading::ScopedGeneralReading() : _previous(tScan) {
    tScan = false;
}

XmlReader::ScopedGeneralReading::~ScopedGeneralReading() {
    tScan = _previous;
}

XmlReader::XmlReader(std::string& doc, std::string partName)
    : _data(doc.data()), _end(doc.size()), _partName(text::forMessage(partName)), _scan(tScan) {
    if (_view().starts_with("\xEF\xBB\xBF")) _pos = 3;
    _init();
}

XmlReader::XmlReader(ByteSource& source, std::string partName, std::size_t maxToken,
                     std::size_t window)
    : _source(&source),
      _sourceEnded(false),
      _maxToken(std::clamp<std::size_t>(maxToken, 1, SIZE_MAX / 2)),
      _partName(text::forMessage(partName)),
      _scan(tScan) {
    if (window == 0) window = tDefaultWindow;
    _resizeWindow(std::max<std::size_t>(std::min(window, _maxToken + 1), 1));
    _data[0] = '\0';
    while (_end < 3 && _refill()) {
    }
    if (_view().starts_with("\xEF\xBB\xBF")) _pos = 3;
    _init();
}

void XmlReader::_init() {
    _attributes._room.resize(kLinearAttributes);
    _search = MarkupScanner::chosenSearch();
    _setScanEnd();
}

// Remembers the last position and its line, so that asking for later positions counts just the new
// bytes. An earlier position starts again from the front of the buffer, whose line is _baseLine.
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
    // One byte more, for the zero after the text (see _data).
    char* grown = static_cast<char*>(std::realloc(_window.get(), size + 1));
    if (grown == nullptr) throw std::bad_alloc();
    static_cast<void>(_window.release());
    _window.reset(grown);
    _windowSize = size;
    _data = grown;
}

bool XmlReader::_refill() {
    if (_sourceEnded) return false;
    // The window's bytes move and grow: the structural characters are found again.
    _maskAt = nullptr;
    _mask = 0;
    _scanEnd = 0;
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
    _data[_end + got] = '\0';
    if (got == 0) {
        _sourceEnded = true;
        _checkFrom = SIZE_MAX;
        _setScanEnd();
        return false;
    }
    _end += got;
    std::size_t lastLt = _end;
    while (lastLt > _pos && _data[lastLt - 1] != '<') --lastLt;
    _checkFrom = lastLt > _pos ? lastLt - 1 : 0;
    _setScanEnd();
    return true;
}

// Whether the token at _pos ends within the window, found the way its parser will find its end:
// text at the next '<'; a start tag at a '>' outside quoted values; an end tag at the next '>';
// the others at their closing marks. What the parser then reads of the token lies within.
bool XmlReader::_tokenComplete() const {
    // Callers make sure that a byte is there at _pos, so rest is not empty.
    const std::string_view rest = _view().substr(_pos);
    if (rest[0] != '<') return std::memchr(rest.data(), '<', rest.size()) != nullptr;
    if (rest.size() < 2) return false;
    switch (rest[1]) {
        case '?':
            return rest.find("?>", 2) != std::string_view::npos;
        case '/':
            return rest.find('>', 2) != std::string_view::npos;
        // Both "<![CDATA[" and "<!DOCTYPE" are nine bytes long. Each search for an end starts
        // behind the opening mark where the two could overlap: "<!-->" does not close a comment.
        case '!':
            // Enough to tell the kinds of markup apart, then their ends.
            if (rest.size() < 9) return false;
            if (rest.starts_with("<!--")) return rest.find("-->", 4) != std::string_view::npos;
            if (rest.starts_with("<![CDATA[")) return rest.find("]]>", 9) != std::string_view::npos;
            if (rest.starts_with("<!DOCTYPE")) return rest.find('>') != std::string_view::npos;
            // _parseMarkup refuses any other markup of this kind by its first bytes, so waiting
            // for more would change nothing.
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
            // Jumps to the closing quote, so that the '>' inside <a b="x>y"> does not pass for the
            // end of the tag. A quote still open means that the tag is not complete.
            p = static_cast<const char*>(
                std::memchr(p + 1, c, static_cast<std::size_t>(end - p - 1)));
            if (p == nullptr) return false;
        }
    }
    return false;
}

// Reports the line of _pos, which is why some callers set _pos back to the offending character
// first.
void XmlReader::fail(const std::string& message) const {
    throw FormatError(_partName + ": XML is not well-formed: " + message + " (line " +
                      std::to_string(_lineAt(_pos)) + ")");
}

// Compares the name as written, prefix included. The view holds until the next call of next(),
// which clears the attributes.
std::optional<std::string_view> XmlReader::attribute(std::string_view qualifiedName) const {
    for (const auto& a : _attributes) {
        if (a.name == qualifiedName) return a.value;
    }
    return std::nullopt;
}

std::optional<std::string_view> XmlReader::namespaceUri(std::string_view prefix) const {
    const auto it = _innermost.find(std::string(prefix));
    if (it == _innermost.end()) return std::nullopt;
    return _namespaces[it->second - 1].uri;
}

// Stops at the end of the window without refilling it; where white space may run on, the caller
// has to refill.
void XmlReader::_skipWhitespace() {
    std::size_t pos = _pos;
    while (pos < _end && isSpace(_data[pos])) ++pos;
    _pos = pos;
}

// Copies the names of the open elements and the namespaces in scope that still view the window,
// before it drops or moves their bytes: each is copied once, however long it stays open. An
// element's copies follow those of the elements around it, so that they go as it closes.
void XmlReader::_keepOpenNames() {
    for (std::size_t i = _keptMarks.size(); i < _stack.size(); ++i) {
        _keptMarks.push_back(_kept.mark());
        _stack[i] = _kept.keep(_stack[i]);
        for (; _keptNamespaces < _namespaces.size() && _namespaces[_keptNamespaces].depth == i + 1;
             ++_keptNamespaces) {
            NsDecl& d = _namespaces[_keptNamespaces];
            d.prefix = _kept.keep(d.prefix);
            d.uri = _kept.keep(d.uri);
        }
    }
}

void XmlReader::_failDepth() const {
    throw FormatError(_partName + ": elements nested deeper than " + std::to_string(kMaxDepth) +
                      " levels (line " + std::to_string(_lineAt(_pos)) + ")");
}

void XmlReader::_failHeld(std::int64_t limit) const {
    throw FormatError(_partName + ": the names of the open elements and the namespaces in scope " +
                      "hold more than " + std::to_string(std::max<std::int64_t>(limit, 0)) +
                      " bytes, more than the text the read may hold (line " +
                      std::to_string(_lineAt(_pos)) + ")");
}

void XmlReader::_popNamespaces() {
    const std::size_t depth = _stack.size();
    while (!_namespaces.empty() && _namespaces.back().depth == depth) {
        const NsDecl& d = _namespaces.back();
        const auto it = _innermost.find(std::string(d.prefix));
        if (d.shadowed != 0) {
            it->second = d.shadowed;
        } else {
            _innermost.erase(it);
        }
        _held -= 2 * d.prefix.size() + d.uri.size() + kHeldEntryBytes;
        _namespaces.pop_back();
    }
    _keptNamespaces = std::min(_keptNamespaces, _namespaces.size());
}

void XmlReader::_releaseKept() {
    _kept.release(_keptMarks.back());
    _keptMarks.pop_back();
}

// The prefix is held twice: in the declaration and as the key of its innermost one.
void XmlReader::_pushNamespace(std::string_view prefix, std::string_view uri) {
    _countHeld(2 * prefix.size() + uri.size() + kHeldEntryBytes);
    auto [it, added] = _innermost.try_emplace(std::string(prefix), 0);
    _namespaces.push_back(
        {prefix, uri, static_cast<std::uint32_t>(_stack.size()), added ? 0 : it->second});
    it->second = static_cast<std::uint32_t>(_namespaces.size());
}

void XmlReader::_failTwice(std::string_view name) const {
    fail("attribute '" + text::forMessage(name) + "' given twice");
}

// Refuses an attribute named as one before it in the tag, looked up in a table: the tag's
// attributes are past kLinearAttributes, and comparing each with all before it would cost the
// square of their number.
void XmlReader::_checkNewAttributeInTable(std::string_view name) {
    const auto twice = [&] { _failTwice(name); };
    const std::size_t count = _attributes.size();
    constexpr std::size_t mask = kAttributeSlots - 1;
    const auto slotOf = [&](std::string_view n) {
        std::size_t i = std::hash<std::string_view>{}(n)&mask;
        while (_attributeSlots[i] != kNoAttribute && _attributes[_attributeSlots[i]].name != n) {
            i = (i + 1) & mask;
        }
        return i;
    };
    if (count == kLinearAttributes) {
        _attributeSlots.assign(kAttributeSlots, kNoAttribute);
        for (std::size_t k = 0; k < count; ++k) {
            _attributeSlots[slotOf(_attributes[k].name)] = static_cast<std::uint16_t>(k);
        }
    }
    const std::size_t slot = slotOf(name);
    if (_attributeSlots[slot] != kNoAttribute) twice();
    _attributeSlots[slot] = static_cast<std::uint16_t>(count);
}

std::string_view XmlReader::_parseName() {
    const std::size_t begin = _pos;
    std::size_t pos = begin;
    while (pos < _end && !isNameStop(_data[pos])) ++pos;
    _pos = pos;
    if (_pos == begin) fail("a name is expected");
    const char first = _data[begin];
    if (isBadNameStart(first)) {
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
                fail("invalid character reference '" +
                     text::forMessage("&" + std::string(ref) + ";") + "'");
            }
            std::string utf8;
            text::appendUtf8(utf8, code);
            std::memcpy(data + w, utf8.data(), utf8.size());
            w += utf8.size();
        } else {
            _pos = r;
            fail("unknown entity '" + text::forMessage("&" + std::string(ref) + ";") + "'");
        }
        r = next;
    }
    return std::string_view(data + begin, w - begin);
}

XmlReader::Token XmlReader::next() {
    if (_popPending || _pendingEnd) [[unlikely]]
        return _nextAfterEnd();
    _attributes.clear();
    _selfClosing = false;
    return _scanNext();
}

XmlReader::Token XmlReader::_nextAfterEnd() {
    if (_popPending) {
        // The element whose end was handed out last is closed now.
        _popPending = false;
        _popElement();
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
    return _scanNext();
}

XmlReader::Token XmlReader::_scanNext() {
    // Inside the root element, before the window's last '<', the common tokens are scanned; the
    // token there ends within the window (see _nextGeneral). Each scan sets the token, or hands
    // the token to the usual reading, so that the calls here are its last step and next() itself
    // calls nothing and holds nothing across them.
    if (_pos < _scanEnd) {
        const char* const at = _data + _pos;
        if (at[0] != '<') return _scanText();
        // The byte after a '<' is readable: at worst the zero at the end.
        if (at[1] == '/') return _scanEndTag();
        if (at[1] != '!' && at[1] != '?') return _scanOpeningTag();
    }
    return _general();
}

XmlReader::Token XmlReader::_general() {
    return _token = _nextGeneral();
}

XmlReader::Token XmlReader::_nextGeneral() {
    while (true) {
        if (_pos >= _end && !_refill()) {
            if (!_stack.empty())
                fail("end of document inside element '" + text::forMessage(_stack.back()) + "'");
            if (!_seenRoot) fail("no root element");
            _depth = 0;
            return Token::End;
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
        if (_data[_pos] == '<') return _parseMarkup();
        return _parseText();
    }
}

// A text, an end tag of the open element or a start tag is read by walking the structural
// characters, giving what the usual reading gives. What the walk does not take (other markup, a
// reference or white space in an attribute value, a namespace declaration, many attributes,
// anything not well-formed) is left to the usual reading, with nothing changed (the walk calls
// _general()), so that what is refused and the message it gives come from one reading. Each kind
// has a function of its own: a token pays only for the registers its own walk needs.
XmlReader::Token XmlReader::_scanText() {
    // The commonest text, short and plain, ends at the next structural character in the block
    // the reader kept: read without a walk, and without a register to save.
    const char* const begin = _data + _pos;
    const std::uintptr_t shift =
        reinterpret_cast<std::uintptr_t>(begin) - reinterpret_cast<std::uintptr_t>(_maskAt);
    if (shift < MarkupScanner::kBlock) {
        const std::uint64_t m = _mask & (~std::uint64_t{0} << shift);
        if (m != 0) {
            const char* const p = _maskAt + lowestBit(m);
            if (*p == '<') {
                _text = std::string_view(begin, static_cast<std::size_t>(p - begin));
                _pos = static_cast<std::size_t>(p - _data);
                _depth = static_cast<int>(_stack.size());
                return _token = Token::Text;
            }
        }
    }
    return _scanTextWalk();
}

XmlReader::Token XmlReader::_scanTextWalk() {
    const char* const begin = _data + _pos;
    const char* const end = _data + _end;
    StructuralWalk walk(begin, end, _search, _maskAt, _mask);
    bool references = false;
    const char* p = walk.current();
    while (p < end && *p != '<') {
        references |= *p == '&';
        walk.pass();
        p = walk.current();
    }
    if (p >= end) return _general();
    walk.keep(_maskAt, _mask);
    const std::size_t at = static_cast<std::size_t>(p - _data);
    _text = references ? _resolveReferences(_pos, at)
                       : std::string_view(begin, static_cast<std::size_t>(p - begin));
    _pos = at;
    _depth = static_cast<int>(_stack.size());
    return _token = Token::Text;
}

XmlReader::Token XmlReader::_scanEndTag() {
    const char* const data = _data;
    const std::string_view open = _stack.back();
    const std::size_t nameAt = _pos + 2;
    const std::size_t close = nameAt + open.size();
    if (close >= _end || data[close] != '>' ||
        !sameBytes(data + nameAt, open.data(), open.size())) {
        return _general();
    }
    _name = std::string_view(data + nameAt, open.size());
    _pos = close + 1;
    const std::size_t depth = _stack.size();
    _depth = static_cast<int>(depth);
    if ((!_namespaces.empty() && _namespaces.back().depth == depth) || _keptMarks.size() >= depth) {
        // Its declarations stay in scope while its end is the current token; what was copied
        // of it is let go with it, by next(), which here calls nothing.
        _popPending = true;
    } else {
        // Nothing that the token shows is held for the element (its name views the text): it
        // is closed now, as next() would close it before anything else.
        _held -= open.size() + kHeldEntryBytes;
        _stack.pop_back();
        if (_stack.empty()) _scanEnd = 0;
    }
    return _token = Token::EndElement;
}

// Held as the usual reading holds it, so that a bound is met where it would be: where one is,
// _pushElement() refuses the element with the position at the name's end.
void XmlReader::_openScanned(const char* nameBegin, const char* nameEnd, const char* end,
                             std::size_t count, bool selfClosing) {
    const std::string_view name(nameBegin, static_cast<std::size_t>(nameEnd - nameBegin));
    _name = name;
    const std::size_t depth = _stack.size();
    const std::size_t held = _held + name.size() + kHeldEntryBytes;
    if (depth == kMaxDepth ||
        (_bounds != nullptr && static_cast<std::int64_t>(held) >
                                   _bounds->textLimit() - _bounds->textBytes())) [[unlikely]] {
        _pos = static_cast<std::size_t>(nameEnd - _data);
        _pushElement(name);
    }
    _held = held;
    _stack.push_back(name);
    _depth = static_cast<int>(depth + 1);
    _selfClosing = selfClosing;
    _pendingEnd = selfClosing;
    _attributes._size = count;
    _pos = static_cast<std::size_t>(end - _data);
}

// The tag is walked one structural character at a time: the end of the name, the white space
// before an attribute, its '=' and quotes and the characters in its value, the tag's end. In the
// commonest shape, ` name="value"`, an attribute is four characters of the walk, taken in one
// step (quickAttribute); the walk reads any other shape a character at a time.
XmlReader::Token XmlReader::_scanOpeningTag() {
    // The name's end in the block the reader kept: a tag of no attributes there is read without
    // a walk, and without a register to save; the others go on from the name's end.
    const char* const nameBegin = _data + _pos + 1;
    const std::uintptr_t shift =
        reinterpret_cast<std::uintptr_t>(nameBegin) - reinterpret_cast<std::uintptr_t>(_maskAt);
    if (shift < MarkupScanner::kBlock) {
        const std::uint64_t m = _mask & (~std::uint64_t{0} << shift);
        if (m != 0) {
            const char* const nameEnd = _maskAt + lowestBit(m);
            if (nameEnd == nameBegin || isBadNameStart(*nameBegin)) return _general();
            if (*nameEnd != '>') return _scanAttributes(nameBegin, nameEnd, _maskAt, m);
            // Where the stack must grow or a bound is met, the walk calls what does it.
            const std::string_view name(nameBegin, static_cast<std::size_t>(nameEnd - nameBegin));
            const std::size_t depth = _stack.size();
            const std::size_t held = _held + name.size() + kHeldEntryBytes;
            if (!_stack.full() && depth != kMaxDepth &&
                (_bounds == nullptr ||
                 static_cast<std::int64_t>(held) <= _bounds->textLimit() - _bounds->textBytes())) {
                _name = name;
                _held = held;
                _stack.pushIntoRoom(name);
                _depth = static_cast<int>(depth + 1);
                _pos = static_cast<std::size_t>(nameEnd + 1 - _data);
                return _token = Token::StartElement;
            }
        }
    }
    return _scanOpeningTagWalk();
}

XmlReader::Token XmlReader::_scanOpeningTagWalk() {
    const char* const nameBegin = _data + _pos + 1;
    StructuralWalk walk(nameBegin, _data + _end, _search, _maskAt, _mask);
    const char* const nameEnd = walk.current();
    // At the bound of depth, the element is refused where the usual reading refuses it, as its
    // name is held (below).
    if (nameEnd == nameBegin || isBadNameStart(*nameBegin)) return _general();
    if (*nameEnd != '>') return _scanAttributes(nameBegin, nameEnd, walk.at(), walk.mask());
    // A tag of no attributes, the commonest after one with some, reads with few registers.
    walk.pass();
    walk.keep(_maskAt, _mask);
    _openScanned(nameBegin, nameEnd, nameEnd + 1, 0, false);
    return _token = Token::StartElement;
}

// The rest of a start tag from the end of its name, `nameEnd`, the walk's current character, on
// the walk's state (`walkAt`, `walkMask`).
XmlReader::Token XmlReader::_scanAttributes(const char* nameBegin, const char* nameEnd,
                                            const char* walkAt, std::uint64_t walkMask) {
    StructuralWalk walk(_data + _end, _search, walkAt, walkMask);
    Attribute* const out = _attributes._room.data();
    std::size_t count = 0;
    const char* p = nameEnd;  // the walk's current character, or the zero at the end
    bool selfClosing = false;
    while (true) {
        const char* equals;
        const char* close;
        bool quick = false;
        if (*p == ' ') {
            quick = walk.quickAttribute(p, equals, close);
            // An attribute that the block cuts short is read from a block of its own.
            if (!quick && p != walk.at() && walk.fewLeft()) {
                walk.restartAt(p);
                quick = walk.quickAttribute(p, equals, close);
            }
        }
        if (quick) {
            const std::string_view name(p + 1, static_cast<std::size_t>(equals - p - 1));
            if (count == kLinearAttributes || isBadNameStart(name[0]) ||
                (name[0] == 'x' && name.starts_with("xmlns"))) {
                return _general();
            }
            for (std::size_t k = 0; k < count; ++k) {
                if (out[k].name.size() == name.size() &&
                    sameBytes(out[k].name.data(), name.data(), name.size())) {
                    return _general();
                }
            }
            out[count++] = {
                name, std::string_view(equals + 2, static_cast<std::size_t>(close - equals - 2))};
            p = close + 1;
            continue;
        }
        const char c = *p;
        if (c == '>') {
            walk.pass();
            ++p;
            break;
        }
        if (c == '/') {
            if (p[1] != '>') return _general();
            walk.pass();
            walk.current();
            walk.pass();
            p += 2;
            selfClosing = true;
            break;
        }
        if (!isSpace(c)) return _general();
        walk.pass();
        const char* at = p + 1;
        p = walk.current();
        if (p == at) {
            // More white space, or the tag's end after it.
            at = passSpace(walk, at);
            p = walk.current();
            if (p == at) continue;
        }
        // The attribute's name, [at, p).
        if (count == kLinearAttributes || isBadNameStart(*at) || *p == '\0') return _general();
        const std::string_view name(at, static_cast<std::size_t>(p - at));
        // A namespace declaration is held in scope: the usual reading keeps it.
        if (name.starts_with("xmlns")) return _general();
        for (std::size_t k = 0; k < count; ++k) {
            if (out[k].name.size() == name.size() &&
                sameBytes(out[k].name.data(), name.data(), name.size())) {
                return _general();
            }
        }
        if (*p != '=') {
            p = passSpace(walk, p);
            if (*p != '=') return _general();
        }
        walk.pass();
        at = p + 1;
        p = walk.current();
        if (p != at) return _general();
        char quote = *p;
        if (quote != '"' && quote != '\'') {
            p = passSpace(walk, p);
            if (walk.current() != p) return _general();
            quote = *p;
            if (quote != '"' && quote != '\'') return _general();
        }
        walk.pass();
        const char* const valueBegin = p + 1;
        // A value with a reference, a '<' or white space to normalise is read the usual way.
        p = walk.current();
        while (*p != quote) {
            if (kValueBreaks[static_cast<unsigned char>(*p)]) return _general();
            walk.pass();
            p = walk.current();
        }
        out[count++] = {name,
                        std::string_view(valueBegin, static_cast<std::size_t>(p - valueBegin))};
        walk.pass();
        // What follows the value must be white space or the tag's end, both structural.
        at = p + 1;
        p = walk.current();
        if (p != at) return _general();
    }
    walk.keep(_maskAt, _mask);
    _openScanned(nameBegin, nameEnd, p, count, selfClosing);
    return _token = Token::StartElement;
}

// Takes everything up to the next '<'. Comments and CDATA sections split a text, so "a<!--x-->b"
// gives two Text tokens that the caller has to join. Text that runs into the end of the document
// is still returned; the next call then reports the open element.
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
    // Comments, CDATA sections and processing instructions may contain '<', as in "<!-- a<b -->",
    // so lying before the window's last '<' does not prove them complete. They are looked at whole
    // wherever they start.
    if (!_sourceEnded && _pos + 1 < _end && (_data[_pos + 1] == '?' || _data[_pos + 1] == '!')) {
        while (!_sourceEnded && !_tokenComplete()) _refill();
    }
    // Has to be taken after the refills above, which move the bytes it views.
    const std::string_view rest = _view().substr(_pos);
    _depth = static_cast<int>(_stack.size());
    if (rest.starts_with("<?")) {
        const std::size_t close = _view().find("?>", _pos + 2);
        if (close == std::string_view::npos) fail("processing instruction not closed");
        // The white space tells the declaration from instructions whose names merely begin the
        // same way, such as "<?xml-stylesheet".
        const bool declaration = rest.starts_with("<?xml") && rest.size() > 5 && isSpace(rest[5]);
        if (declaration && _started) fail("XML declaration not at the start");
        _started = true;
        // The name stays empty for an instruction; its target is the beginning of the text.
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
        // Handed out as written: "&amp;" in a CDATA section stays five characters.
        _text = _view().substr(_pos + 9, close - _pos - 9);
        _pos = close + 3;
        return Token::CData;
    }
    if (rest.starts_with("<!DOCTYPE")) {
        if (_seenRoot) fail("DOCTYPE after the root element");
        const std::size_t close = _view().find('>', _pos);
        if (close == std::string_view::npos) fail("DOCTYPE not closed");
        // Without a '[' the search gives npos, which is not below close. As declarations inside
        // the document are refused, no entity can be defined there, and _resolveReferences needs
        // to know just the five built-in names.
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
    // Comes after the tests for the longer marks, which begin with the same two characters.
    if (rest.starts_with("<!")) fail("unexpected markup");
    ++_pos;
    _parseStartTag();
    return Token::StartElement;
}

void XmlReader::_parseStartTag() {
    if (_stack.empty() && _seenRoot) fail("more than one root element");
    _seenRoot = true;
    _name = _parseName();
    _pushElement(_name);
    _depth = static_cast<int>(_stack.size());
    if (_stack.size() == 1) _setScanEnd();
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
            const std::string name = text::forMessage(attrName);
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
        if (_attributes.size() < kLinearAttributes) {
            for (const auto& a : _attributes) {
                if (a.name == attrName) _failTwice(attrName);
            }
        } else {
            _checkNewAttributeInTable(attrName);
        }
        const std::string_view value = _resolveReferences(valueBegin, close, true);
        _pos = close + 1;
        _attributes.push_back({attrName, value});
        if (attrName.starts_with("xmlns")) {
            if (attrName.size() == 5) {
                _pushNamespace(std::string_view(), value);
            } else if (attrName[5] == ':') {
                _pushNamespace(attrName.substr(6), value);
            }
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

// The skip reads texts and tags as next() does, without handing them out; the common start and
// end tags it reads in one scan, and the rest (references, many attributes, comments, anything
// wrong) the usual way, so that what it refuses and the message it gives are those of next().
void XmlReader::skipElement() {
    if (_token != Token::StartElement) return;
    const std::size_t depth = _stack.size();
    if (_pendingEnd) {
        next();
        return;
    }
    _attributes.clear();
    while (true) {
        if (_pos >= _end && !_refill()) {
            fail("end of document inside element '" + text::forMessage(_stack.back()) + "'");
        }
        if (_pos >= _checkFrom) {
            while (!_sourceEnded && !_tokenComplete()) _refill();
        }
        if (_data[_pos] != '<') {
            const char* lt = static_cast<const char*>(std::memchr(_data + _pos, '<', _end - _pos));
            const std::size_t end = lt ? static_cast<std::size_t>(lt - _data) : _end;
            if (std::memchr(_data + _pos, '&', end - _pos) != nullptr)
                _resolveReferences(_pos, end);
            _pos = end;
            continue;
        }
        const char after = _pos + 1 < _end ? _data[_pos + 1] : '\0';
        if (after == '/') {
            const std::string_view open = _stack.back();
            const std::size_t nameAt = _pos + 2;
            if (nameAt + open.size() < _end && _data[nameAt + open.size()] == '>' &&
                std::memcmp(_data + nameAt, open.data(), open.size()) == 0) {
                _pos = nameAt + open.size() + 1;
                if (_stack.size() == depth) {
                    _name = std::string_view(_data + nameAt, open.size());
                    _depth = static_cast<int>(depth);
                    _selfClosing = false;
                    _popPending = true;
                    _token = Token::EndElement;
                    return;
                }
                _popElement();
                continue;
            }
        } else if (after != '!' && after != '?' && _scanStartTag()) {
            continue;
        }
        const Token t = _parseMarkup();
        if (t == Token::EndElement) {
            _popPending = false;
            if (_stack.size() == depth) {
                _popPending = true;
                _token = t;
                return;
            }
            _popElement();
        } else if (t == Token::StartElement) {
            _attributes.clear();
            if (_pendingEnd) {
                _pendingEnd = false;
                _selfClosing = false;
                _popElement();
            }
        }
    }
}

bool XmlReader::_scanStartTag() {
    const char* const data = _data;
    const std::size_t end = _end;
    std::size_t p = _pos + 1;
    const std::size_t nameBegin = p;
    while (p < end && !isNameStop(data[p])) ++p;
    if (p == nameBegin || isBadNameStart(data[nameBegin]) || _stack.size() == kMaxDepth) {
        return false;
    }
    const std::size_t nameEnd = p;
    // The names of the attributes, to be told apart; a tag with more is read the usual way.
    constexpr std::size_t kMost = 8;
    // Left unset: they are written before they are read, and setting them costs more than the
    // scan of a short tag.
    std::size_t nameAt[kMost];
    std::size_t nameSize[kMost];
    std::size_t count = 0;
    bool selfClosing = false;
    while (true) {
        const std::size_t before = p;
        while (p < end && isSpace(data[p])) ++p;
        if (p >= end) return false;
        if (data[p] == '>') {
            ++p;
            break;
        }
        if (data[p] == '/') {
            if (p + 1 >= end || data[p + 1] != '>') return false;
            p += 2;
            selfClosing = true;
            break;
        }
        if (p == before || count == kMost) return false;
        const std::size_t attrBegin = p;
        while (p < end && !isNameStop(data[p])) ++p;
        if (p == attrBegin || isBadNameStart(data[attrBegin])) return false;
        const std::string_view name(data + attrBegin, p - attrBegin);
        // A namespace declaration is held in scope: the usual reading counts it.
        if (name.starts_with("xmlns")) return false;
        for (std::size_t k = 0; k < count; ++k) {
            if (nameSize[k] == name.size() &&
                std::memcmp(data + nameAt[k], name.data(), name.size()) == 0)
                return false;
        }
        nameAt[count] = attrBegin;
        nameSize[count] = name.size();
        ++count;
        while (p < end && isSpace(data[p])) ++p;
        if (p >= end || data[p] != '=') return false;
        ++p;
        while (p < end && isSpace(data[p])) ++p;
        if (p >= end || (data[p] != '"' && data[p] != '\'')) return false;
        const char quote = data[p++];
        // A value with a reference, a '<' or white space to normalise is read the usual way.
        while (p < end) {
            const char c = data[p];
            if (!kValueStops[static_cast<unsigned char>(c)] ||
                (c != quote && (c == '"' || c == '\''))) {
                ++p;
                continue;
            }
            if (c != quote) return false;
            break;
        }
        if (p >= end) return false;
        ++p;
    }
    // Held as the usual reading holds it, so that a bound is met where it would be.
    _pos = nameEnd;
    const std::string_view name(data + nameBegin, nameEnd - nameBegin);
    if (selfClosing) {
        _countHeld(name.size() + kHeldEntryBytes);
        _held -= name.size() + kHeldEntryBytes;
    } else {
        _pushElement(name);
    }
    _pos = p;
    return true;
}

}  // namespace quarn::xml
