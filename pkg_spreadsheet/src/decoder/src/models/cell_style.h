#pragma once

#include <memory>
#include <string>
#include <unordered_map>

namespace quarn {

// The two colours of a decoded cell, an immutable value. Decoded tables hold `const CellStyle*`:
// pointer-sized, nullptr for an absent entry. Styles are interned per read (see CellStylePool),
// so one read's handles are equal exactly when their colours are.
class CellStyle {
  public:
    const std::string& foreground() const { return _foreground; }
    const std::string& background() const { return _background; }
    std::string toString() const;

    // Foreground "FF000000", background "FFFFFFFF": one value for the process, made once and
    // never changed, so every read may share it.
    static const CellStyle* defaultStyle();

    CellStyle(std::string foreground, std::string background);

  private:
    std::string _foreground;
    std::string _background;
};

// The styles of one read, each set of colours made once. It belongs to the decoder, so reads on
// different threads share nothing, and a workbook's styles go with its read; a table that
// outlives its decoder keeps the styles it points at through owner().
class CellStylePool {
  public:
    // The one style of this pool with these colours; the default colours give defaultStyle().
    const CellStyle* intern(const std::string& foreground, const std::string& background);
    std::size_t size() const { return _styles->size(); }
    // Keeps the pool's styles alive as long as it is held.
    std::shared_ptr<const void> owner() const { return _styles; }

  private:
    using Styles = std::unordered_map<std::string, std::unique_ptr<CellStyle>>;
    std::shared_ptr<Styles> _styles = std::make_shared<Styles>();
};

}  // namespace quarn
