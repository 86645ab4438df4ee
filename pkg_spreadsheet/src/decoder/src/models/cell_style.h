#pragma once

#include <string>

namespace quarn {

// The two colours of a decoded cell, an immutable interned value. Decoded tables hold
// `const CellStyle*`: pointer-sized, nullptr for an absent entry.
class CellStyle {
public:
    const std::string& foreground() const { return _foreground; }
    const std::string& background() const { return _background; }
    std::string toString() const;

    // The one CellStyle with these colours, made on first request and kept for the process.
    static const CellStyle* intern(const std::string& foreground, const std::string& background);
    // Foreground "FF000000", background "FFFFFFFF".
    static const CellStyle* defaultStyle();

    CellStyle(std::string foreground, std::string background);

private:
    std::string _foreground;
    std::string _background;
};

}  // namespace quarn
