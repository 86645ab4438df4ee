#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "../../../store/read_bounds.h"
#include "../byte_source.h"
#include "markup_scanner.h"

namespace quarn::xml {

// Whether `s` is the text `literal`. Names and value types are compared so millions of times that
// the comparison must cost a few loads whatever the compiler chooses to inline around it: the
// length first, then a comparison of fixed size, which it turns into loads of its own (operator==
// of two views calls the library's memcmp, even for a byte or two).
template <std::size_t N>
[[gnu::always_inline]] inline bool is(std::string_view s, const char (&literal)[N]) {
    return s.size() == N - 1 && std::memcmp(s.data(), literal, N - 1) == 0;
}

// A streaming (pull) XML reader for the large parts of a workbook, where a document tree would
// cost many times the part's size in memory. It reads either a whole text or a source in pieces
// through a window. Either way it works in place: references are resolved where they are
// written. The views it hands out (names, texts, attributes, namespace URIs) stay valid until the
// next call to next() or skipElement().
//
// It checks well-formedness as it goes (matching tags, one root element, attribute syntax, known
// entity and character references) and throws FormatError naming the part and the line. Text is
// handed out as written: references resolved, line ends not normalised. A DOCTYPE with an internal
// subset is refused: no entity of the document is ever expanded.
class XmlReader {
  public:
    enum class Token { StartElement, EndElement, Text, CData, Comment, ProcessingInstruction, End };

    struct Attribute {
        std::string_view name;   // qualified name as written
        std::string_view value;  // references resolved, white space normalised
    };

    // The attributes of a start tag, in document order. Adding one is a store and a count: the
    // room grows out of line, and rarely, since it is kept from tag to tag.
    class Attributes {
      public:
        const Attribute* begin() const { return _room.data(); }
        const Attribute* end() const { return _room.data() + _size; }
        std::size_t size() const { return _size; }
        bool empty() const { return _size == 0; }
        const Attribute& operator[](std::size_t i) const { return _room[i]; }
        void clear() { _size = 0; }
        void push_back(const Attribute& a) {
            if (_size == _room.size()) [[unlikely]]
                _grow();
            _room[_size++] = a;
        }

      private:
        // The scan of a start tag writes its attributes into the room, which always holds
        // kLinearAttributes, and sets the count once.
        friend class XmlReader;
        void _grow() { _room.resize(_room.empty() ? 8 : 2 * _room.size()); }
        std::vector<Attribute> _room;
        std::size_t _size = 0;
    };

    // Bounds of a document, each refused with FormatError naming it: no workbook part comes
    // near them, and past them a few bytes per element would cost memory or time out of all
    // proportion (attribute names are checked against each other for duplicates).
    static constexpr std::size_t kMaxDepth = 10'000;
    static constexpr std::size_t kMaxAttributes = 1'000;
    // The window a source is read through at first; it grows for a token that does not fit.
    static constexpr std::size_t kWindow = 128 * 1024;
    // What the reader holds of the open elements and the namespaces in scope is counted: their
    // names, prefixes and URIs, and this much for each entry's own bookkeeping. Once limitHeld()
    // is called, it is bounded by the text a read may still hold: a few bytes of a compressed
    // part can open thousands of elements with long names, or declare a thousand namespaces at
    // every level.
    static constexpr std::size_t kHeldEntryBytes = 64;
    // Up to this many attributes, a new one is compared with each before it; past it they are
    // looked up in a table.
    static constexpr std::size_t kLinearAttributes = 32;

    // `doc` must be valid UTF-8 and outlive the reader; a leading byte-order mark is skipped.
    XmlReader(std::string& doc, std::string partName);
    // Reads `source` (valid UTF-8, outliving the reader) in pieces. A token longer than
    // `maxToken` bytes is an error naming that bound. `window` is the first window's size; 0
    // takes the default window.
    XmlReader(ByteSource& source, std::string partName, std::size_t maxToken,
              std::size_t window = 0);

    // While one lives, the readers that its thread makes take a window of `bytes` by default
    // instead of kWindow. Tests make it a few bytes, so that the decoders meet a window's end
    // inside every kind of token. It is the thread's own setting: reads on other threads keep
    // theirs, and nothing is shared between them.
    class ScopedDefaultWindow {
      public:
        explicit ScopedDefaultWindow(std::size_t bytes);
        ~ScopedDefaultWindow();
        ScopedDefaultWindow(const ScopedDefaultWindow&) = delete;
        ScopedDefaultWindow& operator=(const ScopedDefaultWindow&) = delete;

      private:
        std::size_t _previous;
    };

    // While one lives, the readers that its thread makes read every token the general way, byte
    // by byte, without the scan of the common tokens (see next()). The two readings give the
    // same tokens and the same errors; the fuzz targets compare them.
    class ScopedGeneralReading {
      public:
        ScopedGeneralReading();
        ~ScopedGeneralReading();
        ScopedGeneralReading(const ScopedGeneralReading&) = delete;
        ScopedGeneralReading& operator=(const ScopedGeneralReading&) = delete;

      private:
        bool _previous;
    };

    // Moves to the next token. A self-closing element gives StartElement then EndElement.
    // After End, keeps returning End.
    Token next();

    Token token() const { return _token; }
    // Element name (StartElement, EndElement), as written, prefix included.
    std::string_view name() const { return _name; }
    // Text of a Text or CData token (a Text token is a maximal run of character data and
    // references between markup).
    std::string_view text() const { return _text; }
    // Attributes of the current StartElement, in document order.
    const Attributes& attributes() const { return _attributes; }
    std::optional<std::string_view> attribute(std::string_view qualifiedName) const;
    // Depth of the current element: the root element is at depth 1. For StartElement and
    // EndElement, the depth of that element; for other tokens, the depth of their parent.
    int depth() const { return _depth; }
    bool isSelfClosing() const { return _selfClosing; }

    // Namespace URI bound to `prefix` (empty for the default namespace) at the current element,
    // or nullopt when none is in scope.
    std::optional<std::string_view> namespaceUri(std::string_view prefix) const;

    // Counts the open names and namespaces held against the text that `bounds` lets a read
    // still hold; `bounds` must outlive the reader.
    void limitHeld(const detail::ReadBounds& bounds) { _bounds = &bounds; }

    // Skips to the EndElement of the current StartElement, and returns with that token current.
    // What it passes over is checked as next() would check it, at a scan's speed for the common
    // tags; anything else is read the usual way.
    void skipElement();

    // Throws FormatError "<part>: <message> (line N)".
    [[noreturn]] void fail(const std::string& message) const;
    // The line of the current position, for messages. Lines are counted on from the last
    // position asked for, so asking along a forward pass costs one count of the document.
    std::size_t line() const { return _lineAt(_pos); }

    // The part's name as messages show it: on one line, since the name may come from the file.
    const std::string& partName() const { return _partName; }

  private:
    // The text in view: the whole document, or the window onto a source, [_data, _data + _end).
    // Positions count from _data; the bytes before it are read and gone. The byte at _end is
    // readable and zero (a string's own, or the window's byte past its size), so that the scan
    // of the common tokens can look at a character before it asks whether it is at the end.
    char* _data = nullptr;
    std::size_t _end = 0;
    ByteSource* _source = nullptr;
    bool _sourceEnded = true;
    // The window onto a source, grown with realloc: a window that one long token widens step by
    // step then mostly grows where it lies, instead of leaving each smaller copy behind.
    struct FreeBytes {
        void operator()(char* p) const { std::free(p); }
    };
    std::unique_ptr<char, FreeBytes> _window;
    std::size_t _windowSize = 0;
    void _resizeWindow(std::size_t size);
    std::size_t _maxToken = 0;
    std::string _partName;
    std::size_t _pos = 0;
    Token _token = Token::End;
    std::string_view _name;
    std::string_view _text;
    Attributes _attributes;
    // Names of the open elements and the namespace declarations in scope: views into the text,
    // or, once the window has let go of the bytes they view, into copies made then, once each.
    // The names are a stack whose room grows out of line, so that a push where there is room is
    // a store and a count, with no call.
    class NameStack {
      public:
        std::size_t size() const { return _size; }
        bool empty() const { return _size == 0; }
        bool full() const { return _size == _room.size(); }
        std::string_view& back() { return _room[_size - 1]; }
        const std::string_view& back() const { return _room[_size - 1]; }
        std::string_view& operator[](std::size_t i) { return _room[i]; }
        void push_back(std::string_view name) {
            if (full()) [[unlikely]]
                _grow();
            _room[_size++] = name;
        }
        // Only where !full().
        void pushIntoRoom(std::string_view name) { _room[_size++] = name; }
        void pop_back() { --_size; }

      private:
        [[gnu::noinline]] void _grow() { _room.resize(_room.empty() ? 16 : 2 * _room.size()); }
        std::vector<std::string_view> _room;
        std::size_t _size = 0;
    };
    NameStack _stack;
    struct NsDecl {
        std::string_view prefix;
        std::string_view uri;
        std::uint32_t depth;
        std::uint32_t shadowed;  // 1 + the index of the declaration it hides, or 0
    };
    std::vector<NsDecl> _namespaces;
    // The innermost declaration of each prefix in scope: 1 + its index in _namespaces.
    std::unordered_map<std::string, std::uint32_t> _innermost;
    // The copies, in blocks that stay where they are, released last made first as elements
    // close. _keptMarks holds, for each open element that has been copied (the bottom ones),
    // where its copies begin; _keptNamespaces counts the declarations copied.
    class HeldText {
      public:
        struct Mark {
            std::size_t blocks = 0;
            std::size_t used = 0;
        };
        std::string_view keep(std::string_view s);
        Mark mark() const { return {_blocks.size(), _blocks.empty() ? 0 : _blocks.back().used}; }
        void release(Mark mark);

      private:
        struct Block {
            std::unique_ptr<char[]> bytes;
            std::size_t size;
            std::size_t used;
        };
        std::vector<Block> _blocks;
    };
    HeldText _kept;
    std::vector<HeldText::Mark> _keptMarks;
    std::size_t _keptNamespaces = 0;
    std::size_t _held = 0;
    const detail::ReadBounds* _bounds = nullptr;
    // The attributes of a start tag with many of them, by hash: indices into _attributes.
    std::vector<std::uint16_t> _attributeSlots;
    // Reading a source: the last '<' in the window, before which a text or tag ends within the
    // window (see next()); past the source's end, never.
    std::size_t _checkFrom = SIZE_MAX;
    // The line at _data, the last position whose line was counted, and its line.
    std::size_t _baseLine = 1;
    mutable std::size_t _countedPos = 0;
    mutable std::size_t _countedLine = 1;
    // The structural characters (MarkupScanner) of the block of text at _maskAt that the last
    // scan left: bit i for the byte at _maskAt[i], none past _end, those before where the scan
    // ended possibly passed (cleared). Null when none are known.
    const char* _maskAt = nullptr;
    std::uint64_t _mask = 0;
    // MarkupScanner's search for the next block, as this processor takes it.
    MarkupScanner::Search _search = nullptr;
    int _depth = 0;
    bool _scan = true;
    // Where the scan of the common tokens stops: the window's last '<' or its end, whichever
    // comes first (see next()); 0 without the scan, and outside the root element.
    std::size_t _scanEnd = 0;
    void _setScanEnd() { _scanEnd = _scan && !_stack.empty() ? std::min(_end, _checkFrom) : 0; }
    bool _selfClosing = false;
    bool _pendingEnd = false;
    bool _popPending = false;
    bool _seenRoot = false;
    bool _started = false;

    // The common token at _pos read by walking the structural characters, or, with nothing
    // changed, by the usual reading (_general()), as the current token.
    [[gnu::noinline]] Token _scanText();
    [[gnu::noinline]] Token _scanTextWalk();
    [[gnu::always_inline]] inline Token _scanEndTag();
    [[gnu::noinline]] Token _scanOpeningTag();
    [[gnu::noinline]] Token _scanOpeningTagWalk();
    [[gnu::noinline]] Token _scanAttributes(const char* nameBegin, const char* nameEnd,
                                            const char* walkAt, std::uint64_t walkMask);
    // The start tag the scan read, [`nameBegin`, `end`), as the current token.
    [[gnu::always_inline]] inline void _openScanned(const char* nameBegin, const char* nameEnd,
                                                    const char* end, std::size_t count,
                                                    bool selfClosing);
    Token _nextGeneral();
    // next() after an end handed out: the element closed, then the next token.
    [[gnu::noinline]] Token _nextAfterEnd();
    // The next token, scanned where the scan takes it.
    [[gnu::always_inline]] inline Token _scanNext();
    // The usual reading of the next token, as the current token.
    [[gnu::noinline]] Token _general();
    void _init();
    std::string_view _view() const { return {_data, _end}; }
    void _keepOpenNames();
    // Reads more of the source into the window, keeping [_pos, _end); false at its end.
    bool _refill();
    bool _tokenComplete() const;
    Token _parseMarkup();
    Token _parseText();
    void _parseStartTag();
    void _parseEndTag();
    [[gnu::always_inline]] void _pushElement(std::string_view name) {
        if (_stack.size() == kMaxDepth) _failDepth();
        _countHeld(name.size() + kHeldEntryBytes);
        _stack.push_back(name);
    }
    void _popElement() {
        if (!_namespaces.empty() && _namespaces.back().depth == _stack.size()) _popNamespaces();
        _held -= _stack.back().size() + kHeldEntryBytes;
        _stack.pop_back();
        if (_keptMarks.size() > _stack.size()) _releaseKept();
        if (_stack.empty()) _scanEnd = 0;
    }
    void _popNamespaces();
    void _releaseKept();
    void _pushNamespace(std::string_view prefix, std::string_view uri);
    void _countHeld(std::size_t bytes) {
        _held += bytes;
        if (_bounds == nullptr) return;
        const std::int64_t room = _bounds->textLimit() - _bounds->textBytes();
        if (static_cast<std::int64_t>(_held) > room) _failHeld(room);
    }
    [[noreturn]] void _failDepth() const;
    [[noreturn]] void _failHeld(std::int64_t limit) const;
    [[noreturn]] void _failTwice(std::string_view name) const;
    void _checkNewAttributeInTable(std::string_view name);
    // The start tag at _pos read by the skip's scan; false, with nothing changed, for a tag it
    // leaves to the usual reading.
    bool _scanStartTag();
    std::string_view _parseName();
    // `attribute`: the range is an attribute value, whose white space is normalised too.
    std::string_view _resolveReferences(std::size_t begin, std::size_t end, bool attribute = false);
    void _skipWhitespace();
    std::size_t _lineAt(std::size_t pos) const;
};

}  // namespace quarn::xml
