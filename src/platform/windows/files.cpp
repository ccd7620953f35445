// SPDX-License-Identifier: MIT
// Files by handle: identified, streamed, created beside an output, renamed over it, cut back.
#include "platform/primitives.hpp"
#include "platform/windows/names.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <string_view>

namespace tromvel {
namespace {

// Standard input and output go by the names they have on Linux.
constexpr std::string_view STANDARD_INPUT = "/dev/stdin";
constexpr std::string_view STANDARD_OUTPUT = "/dev/stdout";

NativeIdentity identity_from(const BY_HANDLE_FILE_INFORMATION& info) noexcept {
    return {true, true, true, info.dwVolumeSerialNumber,
            (std::uint64_t{info.nFileIndexHigh} << 32U) | info.nFileIndexLow};
}

// A handle of this process's own, so that closing it leaves the standard stream open.
HANDLE duplicate_standard(DWORD which) noexcept {
    const HANDLE standard = ::GetStdHandle(which);
    return standard == nullptr ? INVALID_HANDLE_VALUE : System::duplicate(standard);
}

// What a failed call's `error` says of the folder: that the name is taken, or that it refuses
// this user a new file.
Made made_of(DWORD error) noexcept {
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
        return Made::exists;
    }
    return error == ERROR_ACCESS_DENIED ? Made::refused : Made::failed;
}

// What the output's path leads to; where `final` is given, it takes the path of the file itself,
// links followed.
NativeLooked look_at(const WidePath& wide, WidePath* final) noexcept {
    NativeLooked looked{};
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
        if (looked.regular) {
            looked.identity = identity_from(info);
        }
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

} // namespace

HANDLE System::open_input(const char* path, NativeIdentity& identity) noexcept {
    HANDLE handle = INVALID_HANDLE_VALUE;
    WidePath wide;
    if (path == STANDARD_INPUT) {
        handle = duplicate_standard(STD_INPUT_HANDLE);
    } else if (widen_path(path, wide)) {
        // Others may go on reading and writing it, as on POSIX; a port is had alone. A folder
        // opens only with FILE_FLAG_BACKUP_SEMANTICS: it is an input that cannot be opened.
        const DWORD share = is_device(wide) ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE;
        handle = ::CreateFileW(wide.data(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (handle != INVALID_HANDLE_VALUE) {
        (void)identify(handle, identity);
    }
    return handle;
}

bool System::identify(HANDLE file, NativeIdentity& identity) noexcept {
    identity = {};
    if (::GetFileType(file) != FILE_TYPE_DISK) {
        return true;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(file, &info) != 0) {
        identity = identity_from(info);
        return true;
    }
    // Wine's standard handles that lead to files: their index, and no volume. An index past 64
    // bits (ReFS) is not the one GetFileInformationByHandle gives, so it proves nothing.
    identity.disk = true;
    FILE_ID_INFO id{};
    if (::GetFileInformationByHandleEx(file, FileIdInfo, &id, sizeof id) != 0) {
        std::uint64_t high = 0;
        std::memcpy(&identity.index, id.FileId.Identifier, sizeof identity.index);
        std::memcpy(&high, id.FileId.Identifier + sizeof identity.index, sizeof high);
        identity.index_known = high == 0;
        identity.volume = static_cast<DWORD>(id.VolumeSerialNumber);
        identity.volume_known = identity.volume != 0;
    }
    return true;
}

bool System::is_regular(const NativeIdentity& identity) noexcept {
    return identity.disk;
}

// Proved to be one file.
bool System::same_file(const NativeIdentity& a, const NativeIdentity& b) noexcept {
    return a.volume_known && b.volume_known && a.index_known && b.index_known &&
           a.volume == b.volume && a.index == b.index;
}

// Files on disks not proved to be two: what cannot be told apart is taken for one.
bool System::may_be_same(const NativeIdentity& output, const NativeIdentity& input) noexcept {
    return output.disk && input.disk &&
           !(output.index_known && input.index_known && output.index != input.index) &&
           !(output.volume_known && input.volume_known && output.volume != input.volume);
}

// A port is had alone: never the input's and the output's at once.
bool System::same_line(const NativeIdentity& /*a*/, const NativeIdentity& /*b*/) noexcept {
    return false;
}

// A binary stream on `file`, which it then owns; should none be made, the file is closed.
std::FILE* System::stream_of(HANDLE file, bool write) noexcept {
    const int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(file), _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(file);
        return nullptr;
    }
    std::FILE* const stream = ::_fdopen(fd, write ? "wb" : "rb");
    if (stream == nullptr) {
        (void)::_close(fd);
    }
    return stream;
}

std::FILE* System::new_file_stream(HANDLE file) noexcept {
    return stream_of(file, true);
}

HANDLE System::duplicate(HANDLE file) noexcept {
    HANDLE copy = INVALID_HANDLE_VALUE;
    if (file == INVALID_HANDLE_VALUE ||
        ::DuplicateHandle(::GetCurrentProcess(), file, ::GetCurrentProcess(), &copy, 0, FALSE,
                          DUPLICATE_SAME_ACCESS) == 0) {
        return INVALID_HANDLE_VALUE;
    }
    return copy;
}

void System::close_file(HANDLE file) noexcept {
    ::CloseHandle(file);
}

Found System::find_output(const char* path, Writing writing, NativePlace& place,
                          NativeLooked& looked, HANDLE& given) noexcept {
    if (path == STANDARD_OUTPUT) {
        given = duplicate_standard(STD_OUTPUT_HANDLE);
        return given == INVALID_HANDLE_VALUE ? Found::nowhere : Found::given;
    }
    if (!widen_path(path, place.path)) {
        return Found::nowhere;
    }
    if (is_device(place.path)) {
        looked = {true, false, {}, 0, true};
        return Found::named;
    }
    const bool replace = writing == Writing::replace;
    looked = look_at(place.path, replace ? &place.name : nullptr);
    if (replace && (!looked.exists || looked.regular) && place.name[0] == L'\0' &&
        !make_full_path(place.path, place.name)) {
        return Found::nowhere;
    }
    return Found::named;
}

// A folder is no output; nor is a read-only file, which Windows keeps from writing and from
// being replaced (wine run as root would write it).
bool System::may_write(const NativePlace& /*place*/, const NativeLooked& looked,
                       Writing /*writing*/) noexcept {
    return (looked.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) == 0;
}

Rule System::replacing_rule(const NativePlace& /*place*/, const NativeLooked& /*looked*/) noexcept {
    return Rule::rename;
}

// A port is had alone, and a device is never made.
HANDLE System::open_named(NativePlace& place, const NativeLooked& looked) noexcept {
    return ::CreateFileW(place.path.data(), GENERIC_WRITE, looked.device ? 0 : FILE_SHARE_READ,
                         nullptr, looked.exists && !looked.regular ? OPEN_EXISTING : OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
}

void System::close_place(NativePlace& /*place*/) noexcept {}

// Windows makes no unnamed file.
HANDLE System::create_unnamed(NativePlace& /*place*/, const NativeLooked* /*old*/) noexcept {
    return INVALID_HANDLE_VALUE;
}

Made System::link_hidden(NativePlace& /*place*/, HANDLE /*file*/) noexcept {
    return Made::failed;
}

bool System::link_as_name(NativePlace& /*place*/, HANDLE /*file*/) noexcept {
    return false;
}

// With DELETE access, so that it can be marked to be removed once closed.
Made System::create_hidden(NativePlace& place, const NativeLooked* /*old*/, HANDLE& file) noexcept {
    file = ::CreateFileW(place.hidden.data(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    return file != INVALID_HANDLE_VALUE ? Made::made : made_of(::GetLastError());
}

// The attributes that a file may be given and the security descriptor of `old`: a hidden or
// system file stays so, and no one may do more with the new file than with the old. The owner
// and group too, where this user may give them. Before the file is marked to be removed once
// closed, after which it opens no more by its name.
Made System::take_on(NativePlace& place, HANDLE file, const NativeLooked& old) noexcept {
    constexpr DWORD KEPT = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                           FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    FILE_BASIC_INFO basic{};
    basic.FileAttributes =
        (old.attributes & KEPT) != 0 ? old.attributes & KEPT : FILE_ATTRIBUTE_NORMAL;
    // Room for any descriptor but the most contrived: one that does not fit fails the run.
    alignas(8) std::array<std::byte, std::size_t{64} * 1024> descriptor;
    constexpr SECURITY_INFORMATION WHOLE =
        OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    DWORD needed = 0;
    const wchar_t* const name = place.hidden.data();
    return ::SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) != 0 &&
                   ::GetFileSecurityW(place.name.data(), WHOLE, descriptor.data(),
                                      static_cast<DWORD>(descriptor.size()), &needed) != 0 &&
                   (::SetFileSecurityW(name, WHOLE, descriptor.data()) != 0 ||
                    ::SetFileSecurityW(name, DACL_SECURITY_INFORMATION, descriptor.data()) != 0)
               ? Made::made
               : made_of(::GetLastError());
}

void System::remove_new(NativePlace& place, HANDLE file) noexcept {
    ::CloseHandle(file);
    (void)::DeleteFileW(place.hidden.data());
}

bool System::sync_data(HANDLE file) noexcept {
    return ::FlushFileBuffers(file) != 0;
}

bool System::rename_over(NativePlace& place) noexcept {
    return ::MoveFileExW(place.hidden.data(), place.name.data(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

void System::remove_hidden(NativePlace& place) noexcept {
    (void)::DeleteFileW(place.hidden.data());
}

bool System::write_position(HANDLE file, const NativeIdentity& /*identity*/,
                            std::uint64_t& at) noexcept {
    LARGE_INTEGER now{};
    if (::SetFilePointerEx(file, LARGE_INTEGER{}, &now, FILE_CURRENT) == 0) {
        return false;
    }
    at = static_cast<std::uint64_t>(now.QuadPart);
    return true;
}

bool System::file_size(HANDLE file, std::uint64_t& size) noexcept {
    LARGE_INTEGER now{};
    if (::GetFileSizeEx(file, &now) == 0) {
        return false;
    }
    size = static_cast<std::uint64_t>(now.QuadPart);
    return true;
}

bool System::seek(HANDLE file, std::uint64_t at) noexcept {
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(at);
    return ::SetFilePointerEx(file, to, nullptr, FILE_BEGIN) != 0;
}

// A new file in the user's temporary folder, removed once closed.
HANDLE System::create_temporary() noexcept {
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

// Copies all of `from` into `to`, where it stands.
bool System::copy_all(HANDLE from, HANDLE to) noexcept {
    std::array<char, std::size_t{64} * 1024> piece;
    if (!seek(from, 0)) {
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

} // namespace tromvel
