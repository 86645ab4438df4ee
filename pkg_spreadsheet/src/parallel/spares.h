#pragma once

#include <cstddef>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

namespace quarn::detail {

// The room (texts, arrays of cells or lines, arenas) that pieces read in pieces gave up, for the
// next pieces to fill: fresh memory for every piece would cost its pages' clearing again, and
// about as many rooms as pieces in flight are made, not one per piece. Taken and given back on
// any thread.
template <class Room>
class Spares {
  public:
    // Room given up before, or an empty Room when there is none.
    Room take() {
        const std::lock_guard<std::mutex> lock(_mutex);
        if (_spare.empty()) return Room();
        Room room = std::move(_spare.back());
        _spare.pop_back();
        return room;
    }
    // Keeps `room` while fewer than `most` rooms are kept (say, the pieces still to start);
    // otherwise, or when it holds no memory, it is freed here.
    void give(Room room, std::size_t most = std::numeric_limits<std::size_t>::max()) {
        if constexpr (requires { room.capacity(); }) {
            if (room.capacity() == 0) return;
        } else {
            if (!room) return;
        }
        const std::lock_guard<std::mutex> lock(_mutex);
        if (_spare.size() < most) _spare.push_back(std::move(room));
    }

  private:
    std::mutex _mutex;
    std::vector<Room> _spare;
};

}  // namespace quarn::detail
