// SPDX-License-Identifier: MIT
// What the handler that ends a process from outside (a signal, a console's Ctrl+C) takes back:
// the lines a run has changed, whose settings it puts back, and the unfinished output. Each
// platform keeps them in its one piece of global state, and changes them only while that handler
// is held off.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

// The unfinished output, changed under a `Held`: a file to cut back to a length, or a new file
// to remove, by its name in an open folder (where no name is kept, NAME_SIZE 0, a new file goes
// by itself once closed). One at a time.
template <typename File, std::size_t NAME_SIZE, typename Held>
class UnfinishedOutput {
public:
    explicit constexpr UnfinishedOutput(File none) noexcept : none_(none), file_(none) {}

    void cut_back(File file, std::uint64_t length) noexcept {
        const Held held;
        file_ = file;
        length_ = length;
        remove_ = false;
    }

    // `name`, null-terminated, fits NAME_SIZE.
    void remove(File folder, const char* name) noexcept {
        const Held held;
        const std::size_t size = std::min(std::strlen(name), NAME_SIZE - 1);
        std::memcpy(name_.data(), name, size);
        name_[size] = '\0';
        file_ = folder;
        remove_ = true;
    }

    void forget() noexcept {
        const Held held;
        file_ = none_;
    }

    // Calls `cut(file, length)` or `remove(folder, name)`, whichever is due. Safe in a signal
    // handler.
    template <typename Cut, typename Remove>
    void take_back(Cut cut, Remove remove) const noexcept {
        if (file_ == none_) {
            return;
        }
        if (remove_) {
            remove(file_, name_.data());
        } else {
            cut(file_, length_);
        }
    }

private:
    File none_;
    File file_;
    std::uint64_t length_ = 0;
    bool remove_ = false;
    std::array<char, NAME_SIZE> name_{};
};

} // namespace tromvel
