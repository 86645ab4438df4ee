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

}  // namespace

CellRoom::CellRoom(CellRoom&& other) noexcept
    : _data(std::exchange(other._data, nullptr)),
      _bytes(std::exchange(other._bytes, 0)),
      _mapped(std::exchange(other._mapped, false)) {}

CellRoom& CellRoom::operator=(CellRoom&& other) noexcept {
    if (this != &other) {
        release();
        _data = std::exchange(other._data, nullptr);
        _bytes = std::exchange(other._bytes, 0);
        _mapped = std::exchange(other._mapped, false);
    }
    return *this;
}

void CellRoom::release() {
#ifdef QUARN_REMAP
    if (_mapped) {
        munmap(_data, _bytes);
    } else {
        std::free(_data);
    }
#else
    std::free(_data);
#endif
    _data = nullptr;
    _bytes = 0;
    _mapped = false;
}

void CellRoom::resize(std::size_t bytes, std::size_t keep) {
    void* data = nullptr;
#ifdef QUARN_REMAP
    if (bytes >= kMapFrom || _mapped) {
        const std::size_t mapped = std::max(roundToPages(bytes), kPage);
        if (_mapped) {
            data = mremap(_data, _bytes, mapped, MREMAP_MAYMOVE);
        } else {
            data =
                mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (data != MAP_FAILED) {
                madvise(data, mapped, MADV_HUGEPAGE);
                if (keep > 0) std::memcpy(data, _data, keep);
                std::free(_data);
            }
        }
        if (data == MAP_FAILED) throw std::bad_alloc();
        _data = static_cast<char*>(data);
        _bytes = mapped;
        _mapped = true;
        return;
    }
#endif
    (void)keep;
    data = std::realloc(_data, std::max<std::size_t>(bytes, 1));
    if (data == nullptr) throw std::bad_alloc();
    _data = static_cast<char*>(data);
    _bytes = bytes;
}

CellArray::CellArray(const CellArray& other) {
    reserve(other._size);
    if (other._size > 0)
        std::memcpy(_texts.data(), other._texts.data(), other._size * sizeof(CellRef));
    if (other._styleBytes != 0) {
        _styles.resize(_capacity * other._styleBytes, 0);
        std::memcpy(_styles.data(), other._styles.data(), other._size * other._styleBytes);
        _styleBytes = other._styleBytes;
        _styleLimit = other._styleLimit;
    }
    _size = other._size;
}

CellArray& CellArray::operator=(const CellArray& other) {
    if (this != &other) {
        CellArray copy(other);
        *this = std::move(copy);
    }
    return *this;
}

CellArray::CellArray(CellArray&& other) noexcept
    : _texts(std::move(other._texts)),
      _styles(std::move(other._styles)),
      _size(std::exchange(other._size, 0)),
      _capacity(std::exchange(other._capacity, 0)),
      _styleBytes(std::exchange(other._styleBytes, 0)),
      _styleLimit(std::exchange(other._styleLimit, 1)) {}

CellArray& CellArray::operator=(CellArray&& other) noexcept {
    if (this != &other) {
        _texts = std::move(other._texts);
        _styles = std::move(other._styles);
        _size = std::exchange(other._size, 0);
        _capacity = std::exchange(other._capacity, 0);
        _styleBytes = std::exchange(other._styleBytes, 0);
        _styleLimit = std::exchange(other._styleLimit, 1);
    }
    return *this;
}

void CellArray::append(std::size_t count, CellRef text, std::uint32_t style) {
    if (count == 0) return;
    reserve(_size + count);
    std::fill_n(_textData() + _size, count, text);
    if (style >= _styleLimit) _widenStyles(style, _size);
    withWidth(_styleBytes, [&](auto width) {
        constexpr unsigned kBytes = decltype(width)::value;
        if constexpr (kBytes == 1) {
            std::memset(_styles.data() + _size, static_cast<int>(style), count);
        } else if constexpr (kBytes != 0) {
            auto* const at = reinterpret_cast<unsigned char*>(_styles.data());
            for (std::size_t i = _size; i < _size + count; ++i) store<kBytes>(at, i, style);
        }
    });
    _size += count;
}

void CellArray::copyStyles(std::size_t at, const CellArray& source, std::size_t from,
                           std::size_t count, const std::uint32_t* map) {
    if (count == 0) return;
    if (map == nullptr) {
        if (source._styleBytes > _styleBytes) _widenStyles(source._styleLimit - 1, at);
        if (_styleBytes == 0) return;
        if (source._styleBytes == _styleBytes) {
            std::memmove(_styles.data() + at * _styleBytes,
                         source._styles.data() + from * _styleBytes, count * _styleBytes);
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
                const auto* const in =
                    reinterpret_cast<const unsigned char*>(source._styles.data());
                auto* const out = reinterpret_cast<unsigned char*>(_styles.data());
                const std::uint64_t limit = _styleLimit;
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
    std::memcpy(_textData() + _size, _textData() + from, count * sizeof(CellRef));
    if (_styleBytes != 0) {
        std::memcpy(_styles.data() + _size * _styleBytes, _styles.data() + from * _styleBytes,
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
    // Only mapped arrays: a small one shares its pages with the heap, which has them already.
    to = std::min(to, _capacity);
    if (!_texts.mapped() || from >= to) return;
    providePages(_texts.data() + from * sizeof(CellRef), (to - from) * sizeof(CellRef));
}

void CellArray::_grow(std::size_t needed) {
    if (needed > SIZE_MAX / sizeof(CellRef) / 2) throw std::bad_alloc();
    _reallocate(std::max({needed, _capacity + _capacity / 2, std::size_t{16}}));
}

void CellArray::_reallocate(std::size_t capacity) {
    _texts.resize(capacity * sizeof(CellRef), _size * sizeof(CellRef));
    _capacity = _texts.bytes() / sizeof(CellRef);
    if (_styleBytes != 0) _styles.resize(_capacity * _styleBytes, _size * _styleBytes);
}

void CellArray::_putStyle(std::size_t i, std::uint32_t style) {
    if (style >= _styleLimit) _widenStyles(style, i);
    withWidth(_styleBytes, [&](auto width) {
        store<decltype(width)::value>(reinterpret_cast<unsigned char*>(_styles.data()), i, style);
    });
}

void CellArray::_widenStyles(std::uint64_t style, std::size_t keep) {
    const unsigned bytes = std::max(bytesFor(style), _styleBytes);
    if (bytes == _styleBytes) return;
    CellRoom wider;
    wider.resize(std::max<std::size_t>(_capacity, 1) * bytes, 0);
    withWidth(_styleBytes, [&](auto inWidth) {
        withWidth(bytes, [&](auto outWidth) {
            constexpr unsigned kIn = decltype(inWidth)::value;
            constexpr unsigned kOut = decltype(outWidth)::value;
            const auto* const in = reinterpret_cast<const unsigned char*>(_styles.data());
            auto* const out = reinterpret_cast<unsigned char*>(wider.data());
            if constexpr (kIn == 0) {
                std::memset(out, 0, keep * kOut);
            } else {
                for (std::size_t i = 0; i < keep; ++i) store<kOut>(out, i, load<kIn>(in, i));
            }
        });
    });
    _styles = std::move(wider);
    _styleBytes = bytes;
    _styleLimit = limitOf(bytes);
}

}  // namespace quarn::detail
