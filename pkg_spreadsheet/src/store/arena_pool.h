#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "text_arena.h"

namespace quarn::detail {

// The arenas of the texts of pieces of one sheet that are read on several threads: a piece takes
// an arena that no other piece is filling and gives it back when it is read, so there are about
// as many arenas as pieces in flight at once, not one part-empty arena per piece. The sheet keeps
// every arena its cells point into.
class ArenaPool {
  public:
    std::shared_ptr<TextArena> take() {
        {
            const std::lock_guard<std::mutex> lock(_mutex);
            if (!_free.empty()) {
                std::shared_ptr<TextArena> arena = std::move(_free.back());
                _free.pop_back();
                return arena;
            }
        }
        return std::make_shared<TextArena>();
    }
    void giveBack(std::shared_ptr<TextArena> arena) {
        const std::lock_guard<std::mutex> lock(_mutex);
        _free.push_back(std::move(arena));
    }

  private:
    std::mutex _mutex;
    std::vector<std::shared_ptr<TextArena>> _free;
};

}  // namespace quarn::detail
