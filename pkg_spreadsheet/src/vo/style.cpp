#include "style.h"

#include <atomic>
#include <memory>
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

// An interned set of properties and the number of Styles that hold it.
struct Interned : Style::Props {
    explicit Interned(const Style::Props& props) : Style::Props(props) {}
    mutable std::atomic<std::size_t> holders{1};
};

struct InternedHash {
    using is_transparent = void;
    std::size_t operator()(const std::unique_ptr<Interned>& p) const { return hashProps(*p); }
    std::size_t operator()(const Style::Props& p) const { return hashProps(p); }
};

struct InternedEqual {
    using is_transparent = void;
    static const Style::Props& props(const std::unique_ptr<Interned>& p) { return *p; }
    static const Style::Props& props(const Style::Props& p) { return p; }
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
        return props(a) == props(b);
    }
};

// The distinct sets of properties that some Style holds now. A set is added by the first Style
// that asks for it and removed with the last Style that holds it; both happen under the lock, so
// a set is never found while it is being removed. Copies of a Style only count up.
struct InternTable {
    std::mutex mutex;
    std::unordered_set<std::unique_ptr<Interned>, InternedHash, InternedEqual> props;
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
    if (const auto found = table.props.find(props); found != table.props.end()) {
        (*found)->holders.fetch_add(1, std::memory_order_relaxed);
        _p = found->get();
        return;
    }
    _p = table.props.insert(std::make_unique<Interned>(props)).first->get();
}

void Style::_retainInterned(const Props* p) noexcept {
    static_cast<const Interned*>(p)->holders.fetch_add(1, std::memory_order_relaxed);
}

void Style::_releaseInterned(const Props* p) noexcept {
    const auto* interned = static_cast<const Interned*>(p);
    // Not the last holder: counting down needs no lock.
    std::size_t holders = interned->holders.load(std::memory_order_relaxed);
    while (holders > 1) {
        if (interned->holders.compare_exchange_weak(holders, holders - 1, std::memory_order_release,
                                                    std::memory_order_relaxed)) {
            return;
        }
    }
    // Perhaps the last: decided under the lock, where nobody can find the set meanwhile.
    InternTable& table = internTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    if (interned->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        table.props.erase(table.props.find(static_cast<const Props&>(*interned)));
    }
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

namespace detail {

// Declared for tests alone, in testing/style_testing.h.
std::size_t internedStyleCount();

std::size_t internedStyleCount() {
    InternTable& table = internTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    return table.props.size();
}

}  // namespace detail

}  // namespace quarn
