// SPDX-License-Identifier: MIT
// What a run may do to files and lines, written once over the primitives of a `System`
// (primitives.hpp): opening and refusing outputs, the same-file rule, new files and their
// hidden names, replacing, writing in place whole or not at all, and what an ending process
// takes back. platform/files.cpp runs it over this system's primitives; a test, over fakes.
#pragma once

#include "platform/ends.hpp"
#include "platform/hidden_name.hpp"
#include "platform/platform.hpp"
#include "platform/primitives.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

namespace tromvel {

template <typename S>
class FilePolicy {
public:
    using File = typename S::File;
    using In = InputOf<S>;
    using Out = OutputOf<S>;

    // The stream is made before a line is changed, so that whatever is changed can be put back
    // before its file closes.
    static In open_input(const char* path, bool receive, StreamBuffer& buffer,
                         InputState<S>& native) noexcept {
        native = {};
        In input{nullptr, &native};
        const File file = S::open_input(path, native.identity);
        if (file == S::NO_FILE) {
            return input;
        }
        typename S::LineSettings saved{};
        const bool line = receive && S::read_line_settings(file, native.identity, saved);
        input.stream = S::stream_of(file, false);
        if (input.stream == nullptr) {
            return input;
        }
        if (line) {
            if (!S::make_raw(file, saved, LineUse::receive, nullptr)) {
                (void)std::fclose(input.stream);
                input.stream = nullptr;
                return input;
            }
            native.line = true;
            native.saved = saved;
            native.received = S::line_of(file);
        }
        native.file = file;
        buffered(input.stream, buffer);
        return input;
    }

    static std::size_t read(In& input, std::span<std::uint8_t> buffer, bool& failed) noexcept {
        if (input.native != nullptr && input.native->line) {
            const std::ptrdiff_t got = S::receive(input.native->received, buffer);
            failed = got < 0;
            return got < 0 ? 0 : static_cast<std::size_t>(got);
        }
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), input.stream);
        failed = got < buffer.size() && std::ferror(input.stream) != 0;
        return got;
    }

    static bool failed(const In& input) noexcept {
        return std::ferror(input.stream) != 0 ||
               (input.native != nullptr && S::hung_up(input.native->file));
    }

    static void close_input(In& input) noexcept {
        if (input.native != nullptr && input.native->line) {
            (void)S::put_back(input.native->file, input.native->saved);
            input.native->line = false;
        }
        (void)std::fclose(input.stream);
        input.stream = nullptr;
    }

    // An existing file is looked at before anything is written, so that the input itself is
    // recognised before it is emptied.
    static Out open_output(const char* path, const In& input, Writing writing, StreamBuffer& buffer,
                           OutputState<S>& native) noexcept {
        native = {};
        Out output{nullptr, OutputRefused::cannot_open, &native};
        const InputState<S> none{};
        const InputState<S>& from = input.native != nullptr ? *input.native : none;
        typename S::Place& place = native.place;
        typename S::Looked looked{};
        File given = S::NO_FILE;
        switch (S::find_output(path, writing, place, looked, given)) {
        case Found::nowhere:
            return output;
        case Found::given:
            return open_opened(output, given, false, nullptr, from, writing, buffer);
        case Found::named:
            break;
        }
        if (looked.exists && S::may_be_same(looked.identity, from.identity)) {
            S::close_place(place);
            output.refused = OutputRefused::is_input;
            return output;
        }
        if (!S::may_write(place, looked, writing)) {
            S::close_place(place);
            return output;
        }
        if (writing == Writing::replace && (!looked.exists || looked.regular) &&
            replace(output, looked, buffer)) {
            return output;
        }
        const File file = S::open_named(place, looked);
        return open_opened(output, file, true, looked.regular ? &looked : nullptr, from, writing,
                           buffer);
    }

    // False if anything written may be lost; see close_output in platform.hpp.
    static bool close_output(Out& output, bool whole) noexcept {
        std::FILE* const out = output.stream;
        output.stream = nullptr;
        if (output.native == nullptr) {
            return out != nullptr && closed(out);
        }
        OutputState<S>& native = *output.native;
        const Way way = native.way;
        native.way = Way::as_is;
        if (way == Way::new_file) {
            return close_new_file(native, out, whole);
        }
        if (out == nullptr) {
            return false;
        }
        switch (way) {
        case Way::in_place:
            return close_in_place(native, out, whole);
        case Way::held_back:
            return close_held_back(native, out, whole);
        case Way::line: {
            // The far end may hold the line with XOFF for as long as it likes, while a close
            // may give up after a while and drop what is left: so all of it is sent first.
            bool written = flushed(out) && S::drain(native.file);
            written = S::put_back(native.file, native.saved) && written;
            return std::fclose(out) == 0 && written;
        }
        case Way::as_is:
        case Way::new_file: // closed above
            break;
        }
        return closed(out);
    }

private:
    static void buffered(std::FILE* stream, StreamBuffer& buffer) noexcept {
        // Should the stream refuse the buffer, it keeps its own, which works as well, only slower.
        (void)std::setvbuf(stream, buffer.bytes.data(), _IOFBF, buffer.bytes.size());
    }

    static bool flushed(std::FILE* out) noexcept {
        return std::fflush(out) == 0 && std::ferror(out) == 0;
    }

    // False if anything written may be lost.
    static bool closed(std::FILE* out) noexcept {
        const bool written = flushed(out);
        return std::fclose(out) == 0 && written;
    }

    static bool make_hidden_name(typename S::Place& place, unsigned attempt) noexcept {
        const NamePart<typename S::Char> part = S::hidden_part(place);
        if (part.out == nullptr) {
            return false;
        }
        const std::size_t keep = S::name_keep(part.base, NAME_UNITS - HIDDEN_EXTRA);
        if (keep + HIDDEN_EXTRA >= part.room) {
            return false;
        }
        (void)write_hidden_name(part.base.substr(0, keep), S::name_seed(), attempt, part.out);
        return true;
    }

    // A new file beside the output, which an ending process removes: unnamed where the system
    // makes one, so that not even a process killed leaves it behind; else under a hidden name.
    // It takes on what `old`, the output, has.
    static Made create_new_file(typename S::Place& place, bool link_only,
                                const typename S::Looked* old, File& file) noexcept {
        file = S::create_unnamed(place, old);
        if (file != S::NO_FILE) {
            return taken_on(place, file, old);
        }
        if (link_only) {
            return Made::refused;
        }
        const Made made = at_hidden_name(place, file, [&place, &file, old]() {
            const Made created = S::create_hidden(place, old, file);
            return created == Made::made ? taken_on(place, file, old) : created;
        });
        if (made != Made::made) {
            file = S::NO_FILE;
        }
        return made;
    }

    // The new file `file` given what `old` has, if there is one; else removed.
    static Made taken_on(typename S::Place& place, File& file,
                         const typename S::Looked* old) noexcept {
        const Made taken = old != nullptr ? S::take_on(place, file, *old) : Made::made;
        if (taken != Made::made) {
            S::remove_new(place, file);
            file = S::NO_FILE;
        }
        return taken;
    }

    // Makes `file` a hidden name beside the output by `make` (a new file there, or a name for an
    // unnamed one), another name at each attempt while the last was taken, with the ending
    // handler held off each time: once made, an ending process removes it. Where none is made,
    // no hidden name is kept.
    template <typename Make>
    static Made at_hidden_name(typename S::Place& place, File& file, Make make) noexcept {
        Made made = Made::failed;
        for (unsigned attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
            if (!make_hidden_name(place, attempt)) {
                made = Made::failed;
                break;
            }
            const typename S::Held held;
            made = make();
            if (made == Made::made) {
                S::watch_new(place, file);
                return made;
            }
            if (made != Made::exists) {
                break;
            }
        }
        place.hidden[0] = typename S::Char{};
        return made;
    }

    // Opens the new file that is to replace the output: true if that settles it (the new file
    // open, or no output to be had), false if the output is to be written in place instead.
    static bool replace(Out& output, const typename S::Looked& looked,
                        StreamBuffer& buffer) noexcept {
        OutputState<S>& native = *output.native;
        const Rule rule = S::replacing_rule(native.place, looked);
        File file = S::NO_FILE;
        const Made made = rule == Rule::in_place
                              ? Made::refused
                              : create_new_file(native.place, rule == Rule::link,
                                                looked.regular ? &looked : nullptr, file);
        if (made == Made::made) {
            native.way = Way::new_file;
            native.file = file;
            native.link_only = rule == Rule::link;
            output.stream = S::new_file_stream(file);
            if (output.stream == nullptr) {
                (void)close_output(output, false);
                return true;
            }
            buffered(output.stream, buffer);
            return true;
        }
        // Only a folder that refuses this user a new file, or can take none that replaces, has
        // the output written in place: one out of room leaves the old output as it is.
        if (rule == Rule::rename && !(looked.regular && made == Made::refused)) {
            S::close_place(native.place);
            return true;
        }
        return false;
    }

    // A file given open, as the shell left it, is written where it stands, and cut back to
    // there should the run fail; or, where it cannot be cut, written from a new file only
    // once that is whole. False if neither can be had.
    static bool stand_in(OutputState<S>& native, File file, const typename S::Identity& identity,
                         std::FILE*& stream) noexcept {
        std::uint64_t size = 0;
        if (S::write_position(file, identity, native.start) && S::file_size(file, size) &&
            S::cut(file, size) && S::seek(file, native.start)) {
            native.way = Way::in_place;
            S::watch_in_place(file, native.start);
            return true;
        }
        const File held_back_for = S::duplicate(file);
        if (held_back_for == S::NO_FILE) {
            return false;
        }
        const File temporary = S::create_temporary();
        std::FILE* const held = temporary == S::NO_FILE ? nullptr : S::stream_of(temporary, true);
        if (held == nullptr) {
            S::close_file(held_back_for);
            return false;
        }
        (void)std::fclose(stream);
        stream = held;
        native.way = Way::held_back;
        native.file = temporary;
        native.held_back_for = held_back_for;
        return true;
    }

    // The output open as `file` (NO_FILE: it could not be opened) made ready to write. A
    // regular file opened by name is emptied, and must be `looked_at`, if not null.
    static Out& open_opened(Out& output, File file, bool by_name,
                            const typename S::Looked* looked_at, const InputState<S>& input,
                            Writing writing, StreamBuffer& buffer) noexcept {
        OutputState<S>& native = *output.native;
        if (file == S::NO_FILE) {
            return output;
        }
        typename S::Identity identity{};
        const bool identified = S::identify(file, identity);
        std::FILE* stream = S::stream_of(file, true);
        if (stream == nullptr) {
            return output;
        }
        native.file = file;
        // Refused before anything is changed: the line's settings and the file as they were.
        const auto refuse = [&output, &stream](OutputRefused refused) -> Out& {
            (void)std::fclose(stream);
            output.refused = refused;
            return output;
        };
        if (!identified) {
            return refuse(OutputRefused::cannot_open);
        }
        const bool line = S::read_line_settings(file, identity, native.saved);
        if (!line && S::may_be_same(identity, input.identity)) {
            return refuse(OutputRefused::is_input);
        }
        if (S::is_regular(identity) && !by_name) {
            if (writing == Writing::replace && !stand_in(native, file, identity, stream)) {
                return refuse(OutputRefused::cannot_open);
            }
        } else if (S::is_regular(identity)) {
            // Another file than the one looked at, put in its place since.
            if ((looked_at != nullptr && !S::same_file(identity, looked_at->identity)) ||
                !S::cut(file, 0)) {
                return refuse(OutputRefused::cannot_open);
            }
            if (writing == Writing::replace) {
                native.way = Way::in_place;
                native.start = 0;
                S::watch_in_place(file, 0);
            }
        } else if (line) {
            // Should it be the input's line too, its flow control of what is sent stays as the
            // user set it.
            const bool received_from = input.line && S::same_line(identity, input.identity);
            if (!S::make_raw(file, native.saved, LineUse::send,
                             received_from ? &input.saved : nullptr)) {
                return refuse(OutputRefused::cannot_open);
            }
            native.way = Way::line;
        }
        output.stream = stream;
        buffered(stream, buffer);
        return output;
    }

    // On the disk before it takes the name, so that a crash just after leaves the old file or
    // the whole new one, never an empty one.
    static bool close_new_file(OutputState<S>& native, std::FILE* out, bool whole) noexcept {
        typename S::Place& place = native.place;
        bool written = out != nullptr && whole && flushed(out) && S::sync_data(native.file);
        if (written && native.link_only) {
            written = S::link_as_name(place, native.file);
        } else if (written && place.hidden[0] == typename S::Char{}) {
            written = name_unnamed(place, native.file);
        }
        {
            const typename S::Held held;
            written = S::unwatch_new(place, native.file, written) && written;
            written = (out == nullptr || std::fclose(out) == 0) && written;
            if (!native.link_only) {
                written = written && S::rename_over(place);
                if (!written) {
                    S::remove_hidden(place);
                }
            }
        }
        S::close_place(place);
        native.file = S::NO_FILE;
        native.link_only = false;
        return written;
    }

    // The unnamed file gets a hidden name, which an ending process removes from then on.
    static bool name_unnamed(typename S::Place& place, File file) noexcept {
        return at_hidden_name(place, file, [&place, file]() {
                   return S::link_hidden(place, file);
               }) == Made::made;
    }

    // Whole, or cut back to where it stood: empty, unless it was given open. What the stream's
    // buffer holds goes out first, so that none of it lands after the file is cut back.
    static bool close_in_place(OutputState<S>& native, std::FILE* out, bool whole) noexcept {
        bool written = flushed(out) && whole;
        // Should the close find that some of it was lost after all, the file is cut back
        // through a copy; without one, that could not be undone, so the run gives up first.
        const File kept = written ? S::duplicate(native.file) : S::NO_FILE;
        written = written && kept != S::NO_FILE;
        // Should cutting fail, nothing more can be done: the message and the status tell.
        if (!written) {
            (void)S::cut(native.file, native.start);
        }
        S::unwatch_in_place();
        if (std::fclose(out) != 0 && written) {
            written = false;
            (void)S::cut(kept, native.start);
        }
        if (kept != S::NO_FILE) {
            S::close_file(kept);
        }
        return written;
    }

    // Copied to the output only once whole; an ending process waits for the copy, so that the
    // output gets all of it or nothing.
    static bool close_held_back(OutputState<S>& native, std::FILE* out, bool whole) noexcept {
        bool written = whole && flushed(out);
        {
            const typename S::Held held;
            written = written && S::copy_all(native.file, native.held_back_for);
        }
        // Closed, the temporary file goes; what counts was copied from it already.
        (void)std::fclose(out);
        S::close_file(native.held_back_for);
        native.held_back_for = S::NO_FILE;
        return written;
    }
};

} // namespace tromvel
