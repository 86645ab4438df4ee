#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace quarn {

// The presentation of one cell, an immutable value. A sheet holds one per cell, so a Style is a
// pointer-sized handle to an interned set of properties: equal properties give the same handle,
// and equality compares properties (by comparing handles). An interned set lives as long as a
// Style holds it, so a process that reads workbook after workbook keeps only the styles of the
// sheets it still holds. Styles may be made, copied and dropped on any thread.
class Style {
  public:
    struct Props {
        std::string align = "left";
        std::string fontColor = "FF000000";
        std::string backgroundColor = "FFFFFFFF";
        bool bold = false;
        bool italic = false;

        bool operator==(const Props&) const = default;
    };
    using Prop = std::variant<std::string, bool>;

    // The shared default style: left, FF000000, FFFFFFFF, false, false. Costs no look-up, so
    // grids can be filled with it freely.
    Style() noexcept : _p(&_defaultProps) {}
    // A style with the given properties, e.g. Style({.backgroundColor = "FFFFFF00"}).
    explicit Style(const Props& props);
    Style(const Style& other) noexcept : _p(other._p) { _retain(); }
    Style(Style&& other) noexcept : _p(other._p) { other._p = &_defaultProps; }
    Style& operator=(const Style& other) noexcept {
        if (_p != other._p) {
            const Props* old = _p;
            _p = other._p;
            _retain();
            _release(old);
        }
        return *this;
    }
    Style& operator=(Style&& other) noexcept {
        if (this != &other) {
            _release(_p);
            _p = other._p;
            other._p = &_defaultProps;
        }
        return *this;
    }
    ~Style() { _release(_p); }

    const std::string& align() const { return _p->align; }
    const std::string& fontColor() const { return _p->fontColor; }
    const std::string& backgroundColor() const { return _p->backgroundColor; }
    bool bold() const { return _p->bold; }
    bool italic() const { return _p->italic; }

    // The five property values in the order align, fontColor, backgroundColor, bold, italic.
    std::vector<Prop> props() const;

    bool operator==(const Style& other) const { return _p == other._p; }
    std::size_t hashCode() const;
    std::string toString() const;

  private:
    static const Props _defaultProps;
    const Props* _p;

    void _retain() const noexcept {
        if (_p != &_defaultProps) _retainInterned(_p);
    }
    static void _release(const Props* p) noexcept {
        if (p != &_defaultProps) _releaseInterned(p);
    }
    static void _retainInterned(const Props* p) noexcept;
    static void _releaseInterned(const Props* p) noexcept;
};

// Defined in the header as an inline variable: its initialisation then comes before that of any
// static of a file that includes this header, so styles made while other statics start up see it
// whole. (A constant initialisation would need a constexpr std::string, which not every standard
// library offers.)
inline const Style::Props Style::_defaultProps{};

}  // namespace quarn

template <>
struct std::hash<quarn::Style> {
    std::size_t operator()(const quarn::Style& s) const noexcept { return s.hashCode(); }
};
