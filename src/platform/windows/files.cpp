// SPDX-License-Identifier: MIT
#include "platform/hidden_name.hpp"
#include "platform/platform.hpp"
#include "platform/primitives.hpp"
#include "platform/windows/console.hpp"
#include "platform/windows/port.hpp"
#include "platform/windows/text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <io.h>
#include <string_view>

namespace tromvel {
namespace {

// Standard input and output go by the names they have on Linux.
constexpr std::string_view STANDARD_INPUT = "/dev/stdin";
constexpr std::string_view STANDARD_OUTPUT = "/dev/stdout";

constexpr std::wstring_view DEVICE_PREFIX = L"\\\\.\\";

using WidePath = std::array<wchar_t, WIDE_PATH_SIZE>;

// "COM5" is the name DOS gave the port, which Windows keeps only up to COM9; the device's own
// name, \\.\COM5, works for every number. The name without its colon, as `mode COM12:` writes
// it; empty if it names no port.
std::string_view port_name(std::string_view name) noexcept {
    if (name.ends_with(':')) {
        name.remove_suffix(1);
    }
    const auto lower = [](char c) { return static_cast<char>(c | 0x20); };
    const bool port =
        name.size() > 3 && lower(name[0]) == 'c' && lower(name[1]) == 'o' &&
        lower(name[2]) == 'm' &&
        std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; });
    return port ? name : std::string_view();
}

bool has_device_prefix(const wchar_t* wide) noexcept {
    const auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    return separator(wide[0]) && separator(wide[1]) && wide[2] == L'.' && separator(wide[3]);
}

// \\.\ names a device or a volume (\\.\COM10, \\.\C:, \\.\pipe\name); a volume's name with a
// path after it (\\.\C:\w\kept.bin, \\.\Volume{...}\kept.bin, \\.\UNC\server\share\kept.bin)
// names what the path leads to, a file like any other.
bool is_device(const WidePath& wide) noexcept {
    if (!has_device_prefix(wide.data())) {
        return false;
    }
    const std::wstring_view name(wide.data() + DEVICE_PREFIX.size());
    const std::size_t end = name.find_first_of(L"\\/");
    if (end == std::wstring_view::npos) {
        return true;
    }
    const std::wstring_view first = name.substr(0, end);
    const auto starts = [first](std::wstring_view start) {
        return first.size() >= start.size() &&
               std::equal(start.begin(), start.end(), first.begin(),
                          [](wchar_t a, wchar_t b) { return (a | 0x20) == (b | 0x20); });
    };
    const bool drive = first.size() == 2 && first[1] == L':' && (first[0] | 0x20) >= L'a' &&
                       (first[0] | 0x20) <= L'z';
    return !drive && !starts(L"volume{") && !(first.size() == 3 && starts(L"unc"));
}

// Windows opens a long path only with the \\?\ prefix, which takes a full path as it is.
bool make_full_path(const WidePath& wide, WidePath& full) noexcept {
    constexpr std::wstring_view LONG_PREFIX = L"\\\\?\\";
    constexpr std::wstring_view LONG_UNC_PREFIX = L"\\\\?\\UNC\\";
    WidePath plain;
    const DWORD size =
        ::GetFullPathNameW(wide.data(), static_cast<DWORD>(plain.size()), plain.data(), nullptr);
    if (size == 0 || size >= plain.size()) {
        return false;
    }
    const std::wstring_view path(plain.data(), size);
    std::size_t at = 0;
    std::wstring_view rest = path;
    if (path.starts_with(L"\\\\")) {
        if (!path.starts_with(LONG_PREFIX) && !path.starts_with(DEVICE_PREFIX)) {
            at = LONG_UNC_PREFIX.copy(full.data(), LONG_UNC_PREFIX.size());
            rest = path.substr(2);
        }
    } else {
        at = LONG_PREFIX.copy(full.data(), LONG_PREFIX.size());
    }
    if (at + rest.size() >= full.size()) {
        return false;
    }
    full[at + rest.copy(full.data() + at, rest.size())] = L'\0';
    return true;
}

// Short paths stay as given, so that Windows reads them as it always does.
bool widen_path(std::string_view path, WidePath& wide) noexcept {
    std::size_t at = 0;
    const std::string_view port = port_name(path);
    if (!port.empty()) {
        at = DEVICE_PREFIX.copy(wide.data(), DEVICE_PREFIX.size());
        path = port;
    }
    const std::size_t size = to_wide(path, std::span(wide).subspan(at));
    if (size == TOO_LONG) {
        return false;
    }
    constexpr std::size_t LONGEST_PLAIN = MAX_PATH - 12;
    if (at + size < LONGEST_PLAIN || has_device_prefix(wide.data())) {
        return true;
    }
    WidePath full;
    if (!make_full_path(wide, full)) {
        return false;
    }
    wide = full;
    return true;
}

FileIdentity identity_from(const BY_HANDLE_FILE_INFORMATION& info) noexcept {
    return {true, true, true, info.dwVolumeSerialNumber,
            (std::uint64_t{info.nFileIndexHigh} << 32U) | info.nFileIndexLow};
}

FileIdentity identity_of(HANDLE handle) noexcept {
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        return {};
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(handle, &info) != 0) {
        return identity_from(info);
    }
    // Wine's standard handles that lead to files: their index, and no volume. An index past 64
    // bits (ReFS) is not the one GetFileInformationByHandle gives, so it proves nothing.
    FileIdentity identity{true, false, false, 0, 0};
    FILE_ID_INFO id{};
    if (::GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id) != 0) {
        std::uint64_t high = 0;
        std::memcpy(&identity.index, id.FileId.Identifier, sizeof identity.index);
        std::memcpy(&high, id.FileId.Identifier + sizeof identity.index, sizeof high);
        identity.index_known = high == 0;
        identity.volume = static_cast<DWORD>(id.VolumeSerialNumber);
        identity.volume_known = identity.volume != 0;
    }
    return identity;
}

// Proved to be one file.
bool same_file(const FileIdentity& a, const FileIdentity& b) noexcept {
    return a.volume_known && b.volume_known && a.index_known && b.index_known &&
           a.volume == b.volume && a.index == b.index;
}

// Files on disks not proved to be two: what cannot be told apart is taken for one.
bool may_be_same(const FileIdentity& a, const FileIdentity& b) noexcept {
    return a.disk && b.disk && !(a.index_known && b.index_known && a.index != b.index) &&
           !(a.volume_known && b.volume_known && a.volume != b.volume);
}

// A handle of this process's own, so that closing it leaves the standard stream open.
HANDLE duplicate_standard(DWORD which) noexcept {
    const HANDLE standard = ::GetStdHandle(which);
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (standard == nullptr || standard == INVALID_HANDLE_VALUE ||
        ::DuplicateHandle(::GetCurrentProcess(), standard, ::GetCurrentProcess(), &handle, 0, FALSE,
                          DUPLICATE_SAME_ACCESS) == 0) {
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

// A binary stream on `handle`, which it then owns; null if none could be made, and the handle
// is closed.
std::FILE* stream_of(HANDLE handle, bool write) noexcept {
    const int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(handle);
        return nullptr;
    }
    std::FILE* const stream = ::_fdopen(fd, write ? "wb" : "rb");
    if (stream == nullptr) {
        (void)::_close(fd);
    }
    return stream;
}

// The longest name a component may have, in UTF-16 units.
constexpr std::size_t COMPONENT_MAX = 255;

// How many units of `base` a hidden name keeps: at most `most` of them, and at most `most`
// bytes as UTF-8, since Windows counts a name's units and the file systems under wine count its
// bytes; never half a surrogate pair.
std::size_t hidden_keep(std::wstring_view base, std::size_t most) noexcept {
    std::size_t units = 0;
    std::size_t bytes = 0;
    while (units < base.size()) {
        const wchar_t unit = base[units];
        const bool pair = unit >= 0xD800 && unit < 0xDC00 && units + 1 < base.size() &&
                          base[units + 1] >= 0xDC00 && base[units + 1] < 0xE000;
        const std::size_t take = pair ? 2 : 1;
        const std::size_t size = pair ? 4 : unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
        if (units + take > most || bytes + size > most) {
            break;
        }
        units += take;
        bytes += size;
    }
    return units;
}

// A name beside the output that nothing else uses, at this attempt. False if the output's path
// has no folder part.
bool make_hidden_name(NativeOutput& output, unsigned attempt) noexcept {
    const std::wstring_view name(output.name.data());
    const std::size_t slash = name.find_last_of(L"\\/");
    if (slash == std::wstring_view::npos) {
        return false;
    }
    LARGE_INTEGER now{};
    (void)::QueryPerformanceCounter(&now);
    const std::uint64_t seed =
        (std::uint64_t{::GetCurrentProcessId()} << 32U) ^ static_cast<std::uint64_t>(now.QuadPart);
    const std::wstring_view base = name.substr(slash + 1);
    const std::size_t keep = hidden_keep(base, COMPONENT_MAX - HIDDEN_EXTRA);
    if (slash + 1 + keep + HIDDEN_EXTRA >= output.hidden.size()) {
        return false;
    }
    wchar_t* const folder_end =
        output.hidden.data() + name.substr(0, slash + 1).copy(output.hidden.data(), slash + 1);
    (void)write_hidden_name(base.substr(0, keep), seed, attempt, folder_end);
    return true;
}

// The new file `name` takes on the attributes that a file may be given and the security
// descriptor of `old`, which it replaces: a hidden or system file stays so, and no one may do
// more with the new file than with the old. The owner and group too, where this user may give
// them.
bool take_on(const wchar_t* name, HANDLE file, DWORD attributes, const wchar_t* old) noexcept {
    constexpr DWORD KEPT = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                           FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = (attributes & KEPT) != 0 ? attributes & KEPT : FILE_ATTRIBUTE_NORMAL;
    if (::SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) == 0) {
        return false;
    }
    // Room for any descriptor but the most contrived: one that does not fit fails the run.
    alignas(8) std::array<std::byte, std::size_t{64} * 1024> descriptor;
    constexpr SECURITY_INFORMATION WHOLE =
        OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    DWORD needed = 0;
    return ::GetFileSecurityW(old, WHOLE, descriptor.data(), static_cast<DWORD>(descriptor.size()),
                              &needed) != 0 &&
           (::SetFileSecurityW(name, WHOLE, descriptor.data()) != 0 ||
            ::SetFileSecurityW(name, DACL_SECURITY_INFORMATION, descriptor.data()) != 0);
}

// What an existing output is, looked at before anything is written.
struct Looked {
    bool exists;
    bool regular;
    FileIdentity identity;
    DWORD attributes;
};

// A new file beside the output, marked to be removed once closed, so that neither Ctrl+C nor
// anything else that ends the process leaves it behind; the mark goes once it is whole. It
// takes on what `old`, the output, had. INVALID_HANDLE_VALUE, with the last error, if the folder
// takes no new file.
HANDLE create_new_file(NativeOutput& output, const Looked& old) noexcept {
    for (unsigned attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
        if (!make_hidden_name(output, attempt)) {
            ::SetLastError(ERROR_BAD_PATHNAME);
            return INVALID_HANDLE_VALUE;
        }
        const ControlHeld held;
        const HANDLE handle =
            ::CreateFileW(output.hidden.data(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            // Before the mark, after which the file opens no more by its name.
            if (old.regular &&
                !take_on(output.hidden.data(), handle, old.attributes, output.name.data())) {
                const DWORD error = ::GetLastError();
                ::CloseHandle(handle);
                (void)::DeleteFileW(output.hidden.data());
                ::SetLastError(error);
                return INVALID_HANDLE_VALUE;
            }
            // Should the file system keep no such mark, an interrupted run leaves the file.
            (void)remove_on_close(handle, true);
            return handle;
        }
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            return INVALID_HANDLE_VALUE;
        }
    }
    return INVALID_HANDLE_VALUE;
}

// Where a standard output that cannot be cut back is written until whole: a new file in the
// user's temporary folder, removed once closed.
HANDLE create_held_back_file() noexcept {
    WidePath folder;
    WidePath name;
    const DWORD size = ::GetTempPathW(MAX_PATH + 1, folder.data());
    if (size == 0 || size > MAX_PATH) {
        return INVALID_HANDLE_VALUE;
    }
    const ControlHeld held;
    if (::GetTempFileNameW(folder.data(), L"trv", 0, name.data()) == 0) {
        return INVALID_HANDLE_VALUE;
    }
    const HANDLE handle =
        ::CreateFileW(name.data(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_EXISTING,
                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        (void)::DeleteFileW(name.data());
    }
    return handle;
}

// Where `final` is given, it takes the path of the file itself, links followed.
Looked look_at(const WidePath& wide, WidePath* final) noexcept {
    Looked looked{false, false, {}, 0};
    const HANDLE look = ::CreateFileW(wide.data(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (look == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        looked.exists = error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
        return looked;
    }
    looked.exists = true;
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(look) == FILE_TYPE_DISK && ::GetFileInformationByHandle(look, &info) != 0) {
        looked.attributes = info.dwFileAttributes;
        looked.regular = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
        looked.identity = identity_from(info);
        if (final != nullptr) {
            const DWORD size =
                ::GetFinalPathNameByHandleW(look, final->data(), static_cast<DWORD>(final->size()),
                                            FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
            if (size == 0 || size >= final->size()) {
                (*final)[0] = L'\0';
            }
        }
    }
    ::CloseHandle(look);
    return looked;
}

// Copies all of `from` into `to`, where it stands: false if any of it failed.
bool copy_file(HANDLE from, HANDLE to) noexcept {
    std::array<char, std::size_t{64} * 1024> piece;
    LARGE_INTEGER start{};
    if (::SetFilePointerEx(from, start, nullptr, FILE_BEGIN) == 0) {
        return false;
    }
    for (;;) {
        DWORD got = 0;
        if (::ReadFile(from, piece.data(), static_cast<DWORD>(piece.size()), &got, nullptr) == 0) {
            return false;
        }
        if (got == 0) {
            return true;
        }
        for (DWORD at = 0; at < got;) {
            DWORD wrote = 0;
            if (::WriteFile(to, piece.data() + at, got - at, &wrote, nullptr) == 0 || wrote == 0) {
                return false;
            }
            at += wrote;
        }
    }
}

} // namespace

Input open_input(const char* path, bool receive, StreamBuffer& buffer) noexcept {
    Input input{};
    NativeInput& native = input.native;
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (path == STANDARD_INPUT) {
        handle = duplicate_standard(STD_INPUT_HANDLE);
    } else {
        WidePath wide;
        if (!widen_path(path, wide)) {
            return input;
        }
        // Others may go on reading and writing it, as on POSIX; a port is had alone. A folder
        // opens only with FILE_FLAG_BACKUP_SEMANTICS: it is an input that cannot be opened.
        const DWORD share = is_device(wide) ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE;
        handle = ::CreateFileW(wide.data(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (handle == INVALID_HANDLE_VALUE) {
        return input;
    }
    native.identity = identity_of(handle);
    PortSettings saved{};
    const bool port =
        receive && ::GetFileType(handle) == FILE_TYPE_CHAR && read_port_settings(handle, saved);
    input.stream = stream_of(handle, false);
    if (input.stream == nullptr) {
        return input;
    }
    if (port) {
        if (!make_transparent(handle, saved, LineUse::receive)) {
            (void)std::fclose(input.stream);
            input.stream = nullptr;
            return input;
        }
        native.port = true;
        native.saved = saved;
        native.line.port = handle;
    }
    // Should the stream refuse the buffer, it keeps its own, which works as well, only slower.
    (void)std::setvbuf(input.stream, buffer.bytes.data(), _IOFBF, buffer.bytes.size());
    return input;
}

bool is_line(const NativeInput& input) noexcept {
    return input.port;
}

void put_line_back(Input& input) noexcept {
    (void)put_back(input.native.line.port, input.native.saved);
    input.native.port = false;
}

namespace {

// A standard output that is a file is used where it stands, as the shell left it; one that
// replaces is cut back to there should the run fail, or, where it cannot be cut (under wine, or
// opened to append only), written from a new file only once that is whole. False if neither
// can be had.
bool stand_in(NativeOutput& native, HANDLE handle, std::FILE*& stream) noexcept {
    LARGE_INTEGER at{};
    LARGE_INTEGER size{};
    if (::SetFilePointerEx(handle, LARGE_INTEGER{}, &at, FILE_CURRENT) != 0 &&
        ::GetFileSizeEx(handle, &size) != 0 &&
        cut_file(handle, static_cast<std::uint64_t>(size.QuadPart)) &&
        ::SetFilePointerEx(handle, at, nullptr, FILE_BEGIN) != 0) {
        native.take_back = true;
        native.kept = static_cast<std::uint64_t>(at.QuadPart);
        take_back_on_control(handle, native.kept);
        return true;
    }
    HANDLE held_back_for = INVALID_HANDLE_VALUE;
    if (::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &held_back_for, 0,
                          FALSE, DUPLICATE_SAME_ACCESS) == 0) {
        return false;
    }
    const HANDLE file = create_held_back_file();
    std::FILE* const held = file == INVALID_HANDLE_VALUE ? nullptr : stream_of(file, true);
    if (held == nullptr) {
        ::CloseHandle(held_back_for);
        return false;
    }
    (void)std::fclose(stream);
    stream = held;
    native.handle = file;
    native.held_back_for = held_back_for;
    return true;
}

} // namespace

namespace {

// What opening a named output came to: a handle to go on with, or, `finished`, the output as
// it is to be returned (refused, or a new file open as its stream).
struct Named {
    HANDLE handle;
    bool finished;
};

Named open_named(const char* path, const Input& input, Writing writing, Output& output,
                 Looked& looked) noexcept {
    NativeOutput& native = output.native;
    WidePath wide;
    if (!widen_path(path, wide)) {
        return {INVALID_HANDLE_VALUE, true};
    }
    const bool device = is_device(wide);
    if (!device) {
        const bool replace = writing == Writing::replace;
        looked = look_at(wide, replace ? &native.name : nullptr);
        if (looked.regular && may_be_same(looked.identity, input.native.identity)) {
            output.refused = OutputRefused::is_input;
            return {INVALID_HANDLE_VALUE, true};
        }
        // A folder is no output; nor is a read-only file, which Windows keeps from writing
        // and from being replaced (wine run as root would write it).
        if ((looked.identity.disk && !looked.regular) ||
            (looked.regular && (looked.attributes & FILE_ATTRIBUTE_READONLY) != 0)) {
            return {INVALID_HANDLE_VALUE, true};
        }
    }
    if (!device && writing == Writing::replace && (!looked.exists || looked.regular)) {
        if (native.name[0] == L'\0' && !make_full_path(wide, native.name)) {
            return {INVALID_HANDLE_VALUE, true};
        }
        const HANDLE file = create_new_file(native, looked);
        if (file != INVALID_HANDLE_VALUE) {
            native.replacing = true;
            native.handle = file;
            output.stream = stream_of(file, true);
            if (output.stream == nullptr) {
                (void)close_output(output, false);
                return {INVALID_HANDLE_VALUE, true};
            }
            return {INVALID_HANDLE_VALUE, true};
        }
        // Only a folder that refuses this user a new file has the output written in place:
        // a disk out of room leaves the old output as it is.
        if (!looked.regular || ::GetLastError() != ERROR_ACCESS_DENIED) {
            return {INVALID_HANDLE_VALUE, true};
        }
    }
    // A port is had alone, and a device is never made.
    const HANDLE handle =
        ::CreateFileW(wide.data(), GENERIC_WRITE, device ? 0 : FILE_SHARE_READ, nullptr,
                      device || (looked.exists && !looked.regular) ? OPEN_EXISTING : OPEN_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
    return {handle, false};
}

// Sets up the output opened as `handle`, its `stream`, as what it turned out to be: false if it
// is refused, with `refused` saying why.
bool set_up_opened(HANDLE handle, std::FILE*& stream, bool standard, const Looked& looked,
                   const Input& input, Writing writing, NativeOutput& native,
                   OutputRefused& refused) noexcept {
    refused = OutputRefused::cannot_open;
    const DWORD type = ::GetFileType(handle);
    const FileIdentity identity = identity_of(handle);
    if (may_be_same(identity, input.native.identity)) {
        refused = OutputRefused::is_input;
        return false;
    }
    if (type == FILE_TYPE_DISK && standard) {
        if (writing == Writing::replace && !stand_in(native, handle, stream)) {
            return false;
        }
    } else if (type == FILE_TYPE_DISK) {
        // Another file than the one looked at, put in its place since.
        if (looked.regular && !same_file(identity, looked.identity)) {
            return false;
        }
        if (!cut_file(handle)) {
            return false;
        }
        if (writing == Writing::replace) {
            native.take_back = true;
            take_back_on_control(handle, 0);
        }
    } else if (type == FILE_TYPE_CHAR && read_port_settings(handle, native.saved)) {
        if (!make_transparent(handle, native.saved, LineUse::send)) {
            return false;
        }
        native.port = true;
    }
    return true;
}

} // namespace

// An existing file is looked at before anything is written, so that the input itself is
// recognised before it is emptied.
Output open_output(const char* path, const Input& input, Writing writing,
                   StreamBuffer& buffer) noexcept {
    Output output{};
    NativeOutput& native = output.native;
    const auto buffered = [&output, &buffer]() -> Output& {
        // Should the stream refuse the buffer, it keeps its own, which works as well, only slower.
        (void)std::setvbuf(output.stream, buffer.bytes.data(), _IOFBF, buffer.bytes.size());
        return output;
    };
    HANDLE handle = INVALID_HANDLE_VALUE;
    Looked looked{false, false, {}, 0};
    const bool standard = path == STANDARD_OUTPUT;
    if (standard) {
        handle = duplicate_standard(STD_OUTPUT_HANDLE);
    } else {
        const Named named = open_named(path, input, writing, output, looked);
        if (named.finished) {
            return output.stream != nullptr ? buffered() : output;
        }
        handle = named.handle;
    }
    if (handle == INVALID_HANDLE_VALUE) {
        return output;
    }
    // The stream owns the handle from here on, even when it fails to be made: made before
    // anything is changed, so that whatever is changed can be put back before the handle closes.
    std::FILE* stream = stream_of(handle, true);
    if (stream == nullptr) {
        return output;
    }
    const auto refuse = [&output, &native, handle, &stream](OutputRefused refused) -> Output& {
        if (native.port) {
            (void)put_back(handle, native.saved);
        }
        if (native.take_back) {
            stop_taking_back_on_control();
        }
        (void)std::fclose(stream);
        output.refused = refused;
        native.port = false;
        native.take_back = false;
        return output;
    };
    OutputRefused refused = OutputRefused::cannot_open;
    if (!set_up_opened(handle, stream, standard, looked, input, writing, native, refused)) {
        return refuse(refused);
    }
    if (native.held_back_for == INVALID_HANDLE_VALUE) {
        native.handle = handle;
    }
    output.stream = stream;
    return buffered();
}

// Closes a new file, which takes the output's name once `whole`, and is removed otherwise.
bool close_new_file(NativeOutput& native, std::FILE* out, bool whole) noexcept {
    native.replacing = false;
    // On the disk before it takes the name, so that a crash just after leaves the old file
    // or the whole new one, never an empty one.
    bool written = out != nullptr && whole && std::fflush(out) == 0 && std::ferror(out) == 0 &&
                   ::FlushFileBuffers(native.handle) != 0;
    const ControlHeld held;
    written = written && remove_on_close(native.handle, false);
    written = (out == nullptr || std::fclose(out) == 0) && written;
    written = written && ::MoveFileExW(native.hidden.data(), native.name.data(),
                                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!written) {
        (void)::DeleteFileW(native.hidden.data());
    }
    return written;
}

namespace {

// Closes a standard output held back in a new file, copied to it only once `whole`.
bool close_held_back(NativeOutput& native, std::FILE* out, bool whole) noexcept {
    // Ctrl+C waits for the copy: the output gets all of it or nothing.
    bool written = whole && std::fflush(out) == 0 && std::ferror(out) == 0;
    {
        const ControlHeld held;
        written = written && copy_file(native.handle, native.held_back_for);
    }
    // Closed, the new file is removed.
    written = std::fclose(out) == 0 && written;
    ::CloseHandle(native.held_back_for);
    native.held_back_for = INVALID_HANDLE_VALUE;
    return written;
}

} // namespace

// Closes a file written in place that is whole or cut back to where it stood.
bool close_in_place(NativeOutput& native, std::FILE* out, bool whole) noexcept {
    // Whole or as it stood. What the stream's buffer holds goes out first, so that none of it
    // lands after the file is cut back.
    bool written = std::fflush(out) == 0 && std::ferror(out) == 0 && whole;
    // Should cutting fail, nothing more can be done: the message and the status tell.
    if (!written) {
        (void)cut_file(native.handle, native.kept);
    }
    stop_taking_back_on_control();
    native.take_back = false;
    // Should the close find that some of it was lost after all, the file is cut back through a
    // copy of the handle.
    HANDLE kept = nullptr;
    if (written && ::DuplicateHandle(::GetCurrentProcess(), native.handle, ::GetCurrentProcess(),
                                     &kept, 0, FALSE, DUPLICATE_SAME_ACCESS) == 0) {
        kept = nullptr;
    }
    if (std::fclose(out) != 0 && written) {
        written = false;
        if (kept != nullptr) {
            (void)cut_file(kept, native.kept);
        }
    }
    if (kept != nullptr) {
        ::CloseHandle(kept);
    }
    return written;
}

bool is_new_file(const NativeOutput& output) noexcept {
    return output.replacing;
}

bool is_in_place(const NativeOutput& output) noexcept {
    return output.take_back;
}

bool close_as_is(NativeOutput& native, std::FILE* out, bool whole) noexcept {
    if (native.held_back_for != INVALID_HANDLE_VALUE) {
        return close_held_back(native, out, whole);
    }
    bool written = std::fflush(out) == 0 && std::ferror(out) == 0;
    if (native.port) {
        // The far end may hold the line with XOFF for as long as it likes: all of it is sent
        // before the settings go back.
        written = ::FlushFileBuffers(native.handle) != 0 && written;
        written = put_back(native.handle, native.saved) && written;
        native.port = false;
    }
    return std::fclose(out) == 0 && written;
}

} // namespace tromvel
