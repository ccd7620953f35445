// SPDX-License-Identifier: MIT
// Names: paths as Windows opens them, and the output's name as a hidden one keeps it.
#include "platform/windows/names.hpp"

#include "platform/primitives.hpp"
#include "platform/windows/text.hpp"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>

namespace tromvel {
namespace {

constexpr std::wstring_view DEVICE_PREFIX = L"\\\\.\\";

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
} // namespace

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

NamePart<wchar_t> System::hidden_part(NativePlace& place) noexcept {
    const std::wstring_view name(place.name.data());
    const std::size_t slash = name.find_last_of(L"\\/");
    if (slash == std::wstring_view::npos) {
        return {name, nullptr, 0};
    }
    const std::size_t folder = name.substr(0, slash + 1).copy(place.hidden.data(), slash + 1);
    return {name.substr(slash + 1), place.hidden.data() + folder, place.hidden.size() - folder};
}

// Windows counts a name's units and the file systems under wine count its bytes: so at most
// `most` of either, and never half a surrogate pair.
std::size_t System::name_keep(std::wstring_view base, std::size_t most) noexcept {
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

std::uint64_t System::name_seed() noexcept {
    LARGE_INTEGER now{};
    (void)::QueryPerformanceCounter(&now);
    return (std::uint64_t{::GetCurrentProcessId()} << 32U) ^
           static_cast<std::uint64_t>(now.QuadPart);
}

} // namespace tromvel
