#include "style.h"

#include <mutex>
#include <unordered_set>

namespace quarn {

namespace {

std::size_t hashProps(const Style::Props& p) {
    std::size_t h = std::hash<std::string>{}(p.align);
    const auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(std::hash<std::string>{}(p.fontColor));
    mix(std::hash<std::string>{}(p.backgroundColor));
    mix(p.bold ? 1 : 2);
    mix(p.italic ? 3 : 4);
    return h;
}

struct PropsHash {
    std::size_t operator()(const Style::Props& p) const { return hashProps(p); }
};

// Every distinct set of properties that was ever made, kept for the life of the process. Elements
// of an unordered_set never move, so their addresses serve as handles. Styles are made rarely
// (decoders convert through a cache), so a lock costs nothing that matters.
struct InternTable {
    std::mutex mutex;
    std::unordered_set<Style::Props, PropsHash> props;
};

InternTable& internTable() {
    static InternTable* table = new InternTable();  // never destroyed: handles outlive statics
    return *table;
}

}  // namespace

Style::Style(const Props& props) : _p(&_defaultProps) {
    if (props == _defaultProps) return;
    InternTable& table = internTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    _p = &*table.props.insert(props).first;
}

std::vector<Style::Prop> Style::props() const {
    return {_p->align, _p->fontColor, _p->backgroundColor, _p->bold, _p->italic};
}

std::size_t Style::hashCode() const {
    return hashProps(*_p);
}

std::string Style::toString() const {
    return "Style(align=" + _p->align + ", fontColor=" + _p->fontColor +
           ", backgroundColor=" + _p->backgroundColor + ", bold=" + (_p->bold ? "true" : "false") +
           ", italic=" + (_p->italic ? "true" : "false") + ")";
}

}  // namespace quarn
