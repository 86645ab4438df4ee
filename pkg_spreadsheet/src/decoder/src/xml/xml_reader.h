#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::xml {

// A streaming (pull) XML reader for the large parts of a workbook, where a document tree would
// cost many times the part's size in memory. It works in place: the text it is given is rewritten
// where references are resolved, so the views it hands out stay valid as long as that text lives.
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

    // Bounds of a document, each refused with FormatError naming it: no workbook part comes
    // near them, and past them a few bytes per element would cost memory or time out of all
    // proportion (attribute names are checked against each other for duplicates).
    static constexpr std::size_t kMaxDepth = 10'000;
    static constexpr std::size_t kMaxAttributes = 1'000;

    // `doc` must be valid UTF-8 and outlive the reader; a leading byte-order mark is skipped.
    XmlReader(std::string& doc, std::string partName);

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
    const std::vector<Attribute>& attributes() const { return _attributes; }
    std::optional<std::string_view> attribute(std::string_view qualifiedName) const;
    // Depth of the current element: the root element is at depth 1. For StartElement and
    // EndElement, the depth of that element; for other tokens, the depth of their parent.
    int depth() const { return _depth; }
    bool isSelfClosing() const { return _selfClosing; }

    // Namespace URI bound to `prefix` (empty for the default namespace) at the current element,
    // or nullopt when none is in scope.
    std::optional<std::string_view> namespaceUri(std::string_view prefix) const;

    // Skips to the EndElement of the current StartElement.
    void skipElement();

    // Throws FormatError "<part>: <message> (line N)".
    [[noreturn]] void fail(const std::string& message) const;
    // The line of the current position, for messages. Lines are counted on from the last
    // position asked for, so asking along a forward pass costs one count of the document.
    std::size_t line() const { return _lineAt(_pos); }

    const std::string& partName() const { return _partName; }

  private:
    std::string& _doc;
    std::string _partName;
    std::size_t _pos = 0;
    Token _token = Token::End;
    std::string_view _name;
    std::string_view _text;
    std::vector<Attribute> _attributes;
    std::vector<std::string_view> _stack;
    // Namespace declarations in scope: (depth, prefix, uri).
    struct NsDecl {
        int depth;
        std::string_view prefix;
        std::string_view uri;
    };
    std::vector<NsDecl> _namespaces;
    // The last position whose line was counted, and its line.
    mutable std::size_t _countedPos = 0;
    mutable std::size_t _countedLine = 1;
    int _depth = 0;
    bool _selfClosing = false;
    bool _pendingEnd = false;
    bool _popPending = false;
    bool _seenRoot = false;
    bool _started = false;

    void _parseProlog();
    Token _parseMarkup();
    Token _parseText();
    void _parseStartTag();
    void _parseEndTag();
    std::string_view _parseName();
    // `attribute`: the range is an attribute value, whose white space is normalised too.
    std::string_view _resolveReferences(std::size_t begin, std::size_t end, bool attribute = false);
    void _skipWhitespace();
    std::size_t _lineAt(std::size_t pos) const;
};

}  // namespace quarn::xml
