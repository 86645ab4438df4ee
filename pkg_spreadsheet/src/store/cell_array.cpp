/*
 * Holds a sheet's cells in one flat block that is either heap memory or, on Linux from 1 MiB up,
 * an anonymous mapping of its own. Appends go through reserve and _grow, which picks the new
 * capacity, to _reallocate, which moves the block and sets the data pointer, capacity and mapped
 * flag together. _release relies on that flag and capacity to free the block the way it was
 * obtained. Copies duplicate only the cell records, so both arrays point at the same texts.
 */
#include "cell_array.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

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

// Arrays from this size on are mapped pages of their own.
[[maybe_unused]] constexpr std::size_t kMapFrom = std::size_t{1} << 20;
[[maybe_unused]] constexpr std::size_t kPage = std::size_t{4} << 10;

// Works because kPage is a power of two: 4097 gives 8192, 4096 stays 4096 and 0 stays 0.
[[maybe_unused]] std::size_t roundToPages(std::size_t bytes) {
    return (bytes + kPage - 1) & ~(kPage - 1);
}

}  // namespace

CellArray::CellArray(const CellArray& other) {
    reserve(other._size);
    if (other._size > 0) std::memcpy(_data, other._data, other._size * sizeof(CellRef));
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
    : _data(other._data), _size(other._size), _capacity(other._capacity), _mapped(other._mapped) {
    other._data = nullptr;
    other._size = other._capacity = 0;
    other._mapped = false;
}

CellArray& CellArray::operator=(CellArray&& other) noexcept {
    if (this != &other) {
        _release();
        _data = other._data;
        _size = other._size;
        _capacity = other._capacity;
        _mapped = other._mapped;
        other._data = nullptr;
        other._size = other._capacity = 0;
        other._mapped = false;
    }
    return *this;
}

CellArray::~CellArray() {
    _release();
}

// Leaves size and capacity stale, so a caller must overwrite them or be the destructor.
void CellArray::_release() {
#ifdef QUARN_REMAP
    if (_mapped) {
        munmap(_data, roundToPages(_capacity * sizeof(CellRef)));
        _data = nullptr;
        _mapped = false;
        return;
    }
#endif
    std::free(_data);
    _data = nullptr;
}

void CellArray::append(std::size_t count, const CellRef& cell) {
    if (count == 0) return;
    reserve(_size + count);
    std::fill_n(_data + _size, count, cell);
    _size += count;
}

void CellArray::appendOwn(std::size_t from, std::size_t to) {
    const std::size_t count = to - from;
    if (count == 0) return;
    reserve(_size + count);
    // Positions are used rather than pointers because reserve may have moved the block. The ranges
    // cannot overlap while `to` is at most the old size.
    std::memcpy(_data + _size, _data + from, count * sizeof(CellRef));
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
    if (!_mapped || from >= to) return;
    providePages(reinterpret_cast<char*>(_data + from), (to - from) * sizeof(CellRef));
}

void CellArray::_grow(std::size_t needed) {
    // The halved limit leaves headroom for growth by half, so the byte count cannot overflow.
    if (needed > SIZE_MAX / sizeof(CellRef) / 2) throw std::bad_alloc();
    // Repeated push_back from empty gives capacities 16, 24, 36.
    _reallocate(std::max({needed, _capacity + _capacity / 2, std::size_t{16}}));
}

void CellArray::_reallocate(std::size_t capacity) {
    const std::size_t bytes = capacity * sizeof(CellRef);
#ifdef QUARN_REMAP
    // A mapped array stays mapped even when it shrinks below the threshold, since its block cannot
    // be passed to realloc or free.
    if (bytes >= kMapFrom || _mapped) {
        const std::size_t mapped = roundToPages(bytes);
        void* data;
        if (_mapped) {
            // The kPage minimum matters when an empty array shrinks, as mremap rejects a new
            // length of zero.
            data = mremap(_data, roundToPages(_capacity * sizeof(CellRef)), std::max(mapped, kPage),
                          MREMAP_MAYMOVE);
        } else {
            data =
                mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (data != MAP_FAILED) {
                madvise(data, mapped, MADV_HUGEPAGE);
                if (_size > 0) std::memcpy(data, _data, _size * sizeof(CellRef));
                std::free(_data);
            }
        }
        // On either failure the old block is still in place and owned.
        if (data == MAP_FAILED) throw std::bad_alloc();
        _data = static_cast<CellRef*>(data);
        // Capacity takes in the rounding: 65,537 cells need 1,048,592 bytes, are mapped as
        // 1,052,672 and give room for 65,792.
        _capacity = std::max(mapped, kPage) / sizeof(CellRef);
        _mapped = true;
        return;
    }
#endif
    // Asks for at least one cell, because realloc with size zero may free the block and return
    // null.
    void* data = std::realloc(_data, std::max<std::size_t>(bytes, sizeof(CellRef)));
    if (data == nullptr) throw std::bad_alloc();
    _data = static_cast<CellRef*>(data);
    _capacity = capacity;
}

}  // namespace quarn::detail
