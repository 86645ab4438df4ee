#include "cell_array.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "pkg_core.h"

// The race detector does not follow pages that mremap moves: a range moved on one thread and
// reused on another looks to it like memory both touched. Under it, arrays are allocated and
// copied like any other.
#if defined(__SANITIZE_THREAD__)
#define QUARN_RACE_DETECTOR 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUARN_RACE_DETECTOR 1
#endif
#endif

#if defined(__linux__) && !defined(QUARN_RACE_DETECTOR)
#include <sys/mman.h>
#define QUARN_REMAP 1
#endif

namespace quarn::detail {

namespace {

// Room from this size on is mapped pages of its own.
[[maybe_unused]] constexpr std::size_t kMapFrom = std::size_t{1} << 20;
[[maybe_unused]] constexpr std::size_t kPage = std::size_t{4} << 10;

// Works because kPage is a power of two: 4097 gives 8192, 4096 stays 4096 and 0 stays 0.
[[maybe_unused]] std::size_t roundToPages(std::size_t bytes) {
    return (bytes + kPage - 1) & ~(kPage - 1);
}

// The bytes a palette index of `style` needs at least.
unsigned bytesFor(std::uint64_t style) {
    return style == 0 ? 0 : style <= 0xFF ? 1 : style <= 0xFFFF ? 2 : 4;
}

std::uint64_t limitOf(unsigned bytes) {
    return std::uint64_t{1} << (8 * bytes);
}

template <unsigned Bytes>
using Width = std::integral_constant<unsigned, Bytes>;

// Calls f with the width of `bytes` as a type, so that loops over indices are made for each.
template <class F>
decltype(auto) withWidth(unsigned bytes, F&& f) {
    switch (bytes) {
        case 0:
            return f(Width<0>{});
        case 1:
            return f(Width<1>{});
        case 2:
            return f(Width<2>{});
        default:
            return f(Width<4>{});
    }
}

template <unsigned Bytes>
std::uint32_t load(const unsigned char* at, std::size_t i) {
    if constexpr (Bytes == 0) {
        return 0;
    } else if constexpr (Bytes == 1) {
        return at[i];
    } else {
        std::conditional_t<Bytes == 2, std::uint16_t, std::uint32_t> v;
        std::memcpy(&v, at + Bytes * i, Bytes);
        return v;
    }
}

template <unsigned Bytes>
void store(unsigned char* at, std::size_t i, std::uint32_t style) {
    if constexpr (Bytes == 1) {
        at[i] = static_cast<unsigned char>(style);
    } else if constexpr (Bytes == 2) {
        const auto v = static_cast<std::uint16_t>(style);
        std::memcpy(at + 2 * i, &v, 2);
    } else if constexpr (Bytes == 4) {
        std::memcpy(at + 4 * i, &style, 4);
    }
}

// Room of columns: `bytes` asked for take as many bytes of the heap, or, from kMapFrom on, whole
// mapped pages of their own. What room a column holds follows from what was asked for it.
[[maybe_unused]] bool isMapped(std::size_t bytes) {
#ifdef QUARN_REMAP
    return bytes >= kMapFrom;
#else
    (void)bytes;
    return false;
#endif
}

std::size_t roomBytes(std::size_t bytes) {
    return isMapped(bytes) ? roundToPages(bytes) : bytes;
}

// Gives back room asked for with `bytes`.
void releaseRoom(void* data, std::size_t bytes) {
#ifdef QUARN_REMAP
    if (isMapped(bytes)) {
        munmap(data, roomBytes(bytes));
        return;
    }
#endif
    (void)bytes;
    std::free(data);
}

// Room asked for with `to` bytes in place of the room at `data` asked for with `from` (none when
// null), its first `keep` bytes kept. The old room is given back only when the new one was had.
void* resizeRoom(void* data, std::size_t from, std::size_t to, std::size_t keep) {
#ifdef QUARN_REMAP
    if (isMapped(from) && isMapped(to)) {
        void* const room = mremap(data, roomBytes(from), roomBytes(to), MREMAP_MAYMOVE);
        if (room == MAP_FAILED) throw std::bad_alloc();
        return room;
    }
    if (isMapped(from) || isMapped(to)) {
        void* room = nullptr;
        if (isMapped(to)) {
            room = mmap(nullptr, roomBytes(to), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                        -1, 0);
            if (room == MAP_FAILED) throw std::bad_alloc();
            madvise(room, roomBytes(to), MADV_HUGEPAGE);
        } else {
            room = std::malloc(std::max<std::size_t>(to, 1));
            if (room == nullptr) throw std::bad_alloc();
        }
        if (keep > 0) std::memcpy(room, data, keep);
        if (data != nullptr) releaseRoom(data, from);
        return room;
    }
#endif
    (void)from;
    (void)keep;
    void* const room = std::realloc(data, std::max<std::size_t>(to, 1));
    if (room == nullptr) throw std::bad_alloc();
    return room;
}

}  // namespace

CellArray::CellArray(const CellArray& other) {
    reserve(other._size);
    if (other._size > 0) std::memcpy(_texts, other._texts, other._size * sizeof(CellRef));
    if (other._styleBytes != 0) {
        _styles =
            static_cast<unsigned char*>(resizeRoom(nullptr, 0, _capacity * other._styleBytes, 0));
        _styleBytes = other._styleBytes;
        std::memcpy(_styles, other._styles, other._size * _styleBytes);
    }
    _size = other._size;
}

CellArray& CellArray::operator=(const CellArray& other) {
    if (this != &other) {
        // The copy is made first, so a failed allocation leaves this array as it was.
        CellArray copy(other);
        *this = std::move(copy);
    }
    return *this;
}

CellArray::CellArray(CellArray&& other) noexcept
    : _texts(std::exchange(other._texts, nullptr)),
      _styles(std::exchange(other._styles, nullptr)),
      _size(std::exchange(other._size, 0)),
      _capacity(std::exchange(other._capacity, 0)),
      _styleBytes(std::exchange(other._styleBytes, 0)) {}

CellArray& CellArray::operator=(CellArray&& other) noexcept {
    if (this != &other) {
        _release();
        _texts = std::exchange(other._texts, nullptr);
        _styles = std::exchange(other._styles, nullptr);
        _size = std::exchange(other._size, 0);
        _capacity = std::exchange(other._capacity, 0);
        _styleBytes = std::exchange(other._styleBytes, 0);
    }
    return *this;
}

CellArray::~CellArray() {
    _release();
}

void CellArray::_release() {
    if (_texts != nullptr) releaseRoom(_texts, _capacity * sizeof(CellRef));
    if (_styles != nullptr) releaseRoom(_styles, _capacity * _styleBytes);
    _texts = nullptr;
    _styles = nullptr;
    _size = _capacity = 0;
    _styleBytes = 0;
}

std::size_t CellArray::capacityBytes() const {
    return roomBytes(_capacity * sizeof(CellRef)) +
           (_styleBytes != 0 ? roomBytes(_capacity * _styleBytes) : 0);
}

void CellArray::append(std::size_t count, CellRef text, std::uint32_t style) {
    if (count == 0) return;
    reserve(_size + count);
    std::fill_n(_texts + _size, count, text);
    if (style >= limitOf(_styleBytes)) _widenStyles(style, _size);
    withWidth(_styleBytes, [&](auto width) {
        constexpr unsigned kBytes = decltype(width)::value;
        for (std::size_t i = _size; i < _size + count; ++i) store<kBytes>(_styles, i, style);
    });
    _size += count;
}

void CellArray::copyStyles(std::size_t at, const CellArray& source, std::size_t from,
                           std::size_t count, const std::uint32_t* map) {
    if (count == 0) return;
    if (map == nullptr) {
        if (source._styleBytes > _styleBytes) _widenStyles(limitOf(source._styleBytes) - 1, at);
        if (_styleBytes == 0) return;
        if (source._styleBytes == _styleBytes) {
            std::memmove(_styles + at * _styleBytes, source._styles + from * _styleBytes,
                         count * _styleBytes);
            return;
        }
    } else if (source._styleBytes == 0 && _styleBytes == 0 && map[0] == 0) {
        return;
    }
    // Index by index, widening this column when a mapped index needs it.
    std::size_t done = 0;
    while (done < count) {
        done += withWidth(source._styleBytes, [&](auto inWidth) {
            return withWidth(_styleBytes, [&](auto outWidth) {
                constexpr unsigned kIn = decltype(inWidth)::value;
                constexpr unsigned kOut = decltype(outWidth)::value;
                const unsigned char* const in = source._styles;
                unsigned char* const out = _styles;
                const std::uint64_t limit = limitOf(_styleBytes);
                for (std::size_t i = done; i < count; ++i) {
                    std::uint32_t style = load<kIn>(in, from + i);
                    if (map != nullptr) style = map[style];
                    if (style >= limit) return i - done;
                    store<kOut>(out, at + i, style);
                }
                return count - done;
            });
        });
        if (done < count) {
            const std::uint32_t style = source.style(from + done);
            _widenStyles(map != nullptr ? map[style] : style, at + done);
        }
    }
}

void CellArray::appendOwn(std::size_t from, std::size_t to) {
    const std::size_t count = to - from;
    if (count == 0) return;
    reserve(_size + count);
    std::memcpy(_texts + _size, _texts + from, count * sizeof(CellRef));
    if (_styleBytes != 0) {
        std::memcpy(_styles + _size * _styleBytes, _styles + from * _styleBytes,
                    count * _styleBytes);
    }
    _size += count;
}

void CellArray::resize(std::size_t count) {
    if (count > _size) append(count - _size, CellRef{});
    _size = count;
}

void CellArray::shrinkToFit() {
    if (_capacity > _size) _reallocate(_size);
}

void CellArray::populate(std::size_t from, std::size_t to) const {
    // Only mapped columns: a small one shares its pages with the heap, which has them already.
    to = std::min(to, _capacity);
    if (!isMapped(_capacity * sizeof(CellRef)) || from >= to) return;
    providePages(reinterpret_cast<char*>(_texts + from), (to - from) * sizeof(CellRef));
}

void CellArray::_grow(std::size_t needed) {
    // The halved limit leaves headroom for growth by half, so the byte count cannot overflow.
    if (needed > SIZE_MAX / sizeof(CellRef) / 2) throw std::bad_alloc();
    // Repeated push_back from empty gives capacities 16, 24, 36.
    _reallocate(std::max({needed, _capacity + _capacity / 2, std::size_t{16}}));
}

void CellArray::_reallocate(std::size_t capacity) {
    // Mapped texts take whole pages: the capacity is as many cells as they hold.
    const std::size_t cells = roomBytes(capacity * sizeof(CellRef)) / sizeof(CellRef);
    // The styles move first: should the texts fail, the styles are moved back, so that both
    // columns hold the capacity the array states.
    if (_styleBytes != 0) {
        _styles = static_cast<unsigned char*>(resizeRoom(_styles, _capacity * _styleBytes,
                                                         cells * _styleBytes,
                                                         std::min(_size, cells) * _styleBytes));
    }
    try {
        _texts = static_cast<CellRef*>(resizeRoom(_texts, _capacity * sizeof(CellRef),
                                                  cells * sizeof(CellRef),
                                                  std::min(_size, cells) * sizeof(CellRef)));
    } catch (...) {
        if (_styleBytes != 0 && cells > _capacity) {
            _styles = static_cast<unsigned char*>(resizeRoom(
                _styles, cells * _styleBytes, _capacity * _styleBytes, _size * _styleBytes));
        }
        throw;
    }
    _capacity = cells;
}

void CellArray::_putStyle(std::size_t i, std::uint32_t style) {
    if (style >= limitOf(_styleBytes)) _widenStyles(style, i);
    withWidth(_styleBytes, [&](auto width) { store<decltype(width)::value>(_styles, i, style); });
}

void CellArray::_widenStyles(std::uint64_t style, std::size_t keep) {
    const unsigned bytes = std::max(bytesFor(style), _styleBytes);
    if (bytes == _styleBytes) return;
    auto* const wider = static_cast<unsigned char*>(resizeRoom(nullptr, 0, _capacity * bytes, 0));
    withWidth(_styleBytes, [&](auto inWidth) {
        withWidth(bytes, [&](auto outWidth) {
            constexpr unsigned kIn = decltype(inWidth)::value;
            constexpr unsigned kOut = decltype(outWidth)::value;
            if constexpr (kIn == 0) {
                std::memset(wider, 0, keep * kOut);
            } else {
                for (std::size_t i = 0; i < keep; ++i) store<kOut>(wider, i, load<kIn>(_styles, i));
            }
        });
    });
    if (_styles != nullptr) releaseRoom(_styles, _capacity * _styleBytes);
    _styles = wider;
    _styleBytes = bytes;
}

}  // namespace quarn::detail
