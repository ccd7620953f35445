// SPDX-License-Identifier: MIT
// The lines a run has changed, as the handler that ends a process from outside (a signal, a
// console's Ctrl+C) finds them to put their settings back. Each platform keeps one in its one
// piece of global state, and changes it only while that handler is held off.
#pragma once

#include <array>
#include <cstddef>

namespace tromvel {

// What a hold on the ending handler (SignalsHeld, ControlHeld) is: made and ended in one place.
class Unmoved {
public:
    Unmoved() = default;
    Unmoved(const Unmoved&) = delete;
    Unmoved& operator=(const Unmoved&) = delete;
};

// The lines, changed under a `Held` (while one lives, the handler waits).
template <typename Line, typename Settings, typename Held>
class ChangedLines {
public:
    // Notes `line`, whose settings were `saved`: false if there is no room (room for two, a
    // run's input and output).
    bool add(Line line, const Settings& saved) noexcept {
        const Held held;
        if (count_ == changed_.size()) {
            return false;
        }
        changed_[count_++] = {line, saved};
        return true;
    }

    // Forgets `line`, whose settings are back.
    void remove(Line line) noexcept {
        const Held held;
        for (std::size_t i = 0; i < count_; ++i) {
            if (changed_[i].line == line) {
                for (std::size_t later = i + 1; later < count_; ++later) {
                    changed_[later - 1] = changed_[later];
                }
                --count_;
                return;
            }
        }
    }

    // Calls `put_back(line, saved)` for each, the last changed first: should one line have
    // been changed twice, its first settings are the ones left. Safe in a signal handler.
    template <typename PutBack>
    void put_back_each(PutBack put_back) const noexcept {
        for (std::size_t i = count_; i-- > 0;) {
            put_back(changed_[i].line, changed_[i].saved);
        }
    }

private:
    struct Changed {
        Line line;
        Settings saved;
    };
    std::array<Changed, 2> changed_{};
    std::size_t count_ = 0;
};

} // namespace tromvel
