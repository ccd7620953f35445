// SPDX-License-Identifier: MIT
#include "platform/windows/console.hpp"

#include "platform/platform.hpp"
#include "platform/primitives.hpp"
#include "platform/taken_back.hpp"

#include <cstdint>

namespace tromvel {
namespace {

// The project's one piece of global mutable state: the handler runs on a thread of its own and
// is given nothing but the event, so what it puts back and takes back must be where it finds it.
// Both sides change or read it only under the lock.
struct Watching {
    SRWLOCK lock;
    HANDLE main_thread; // stopped first, so that it neither writes on nor ends the process itself
    ChangedLines<HANDLE, NativeLineSettings, ControlHeld> ports;
    // A new file needs no taking back: it is marked to be removed once closed until whole.
    UnfinishedOutput<HANDLE, 0, ControlHeld> output;
};
Watching watching{
    SRWLOCK_INIT, nullptr, {}, UnfinishedOutput<HANDLE, 0, ControlHeld>(INVALID_HANDLE_VALUE)};

// Marks `file`, opened with DELETE access, to be removed once closed, or not.
bool remove_on_close(HANDLE file, bool remove) noexcept {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = remove ? TRUE : FALSE;
    return ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                        sizeof disposition) != 0;
}

BOOL WINAPI end_cleanly(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT &&
        event != CTRL_LOGOFF_EVENT && event != CTRL_SHUTDOWN_EVENT) {
        return FALSE;
    }
    // Never released: the process ends holding it.
    ::AcquireSRWLockExclusive(&watching.lock);
    if (watching.main_thread != nullptr && ::SuspendThread(watching.main_thread) != DWORD(-1)) {
        // Suspending only asks; reading the context waits until the thread has stopped.
        CONTEXT context{};
        context.ContextFlags = CONTEXT_CONTROL;
        (void)::GetThreadContext(watching.main_thread, &context);
        // A write held by XOFF keeps the port's handle, opened for plain blocking I/O, busy
        // until it ends: cancelled, the port takes its settings back.
        (void)::CancelSynchronousIo(watching.main_thread);
    }
    // The transfer is abandoned: a line held by XOFF would otherwise never let go.
    watching.ports.put_back_each([](HANDLE port, const NativeLineSettings& saved) {
        (void)::PurgeComm(port, PURGE_TXABORT | PURGE_TXCLEAR | PURGE_RXABORT);
        (void)::SetCommState(port, const_cast<DCB*>(&saved.state));
        (void)::SetCommTimeouts(port, const_cast<COMMTIMEOUTS*>(&saved.timeouts));
    });
    watching.output.take_back(
        [](HANDLE file, std::uint64_t length) { (void)System::cut(file, length); },
        [](HANDLE /*folder*/, const char* /*name*/) {});
    // Closing the handles removes a file marked so.
    (void)::TerminateProcess(::GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    return TRUE;
}

} // namespace

ControlHeld::ControlHeld() noexcept {
    ::AcquireSRWLockExclusive(&watching.lock);
}

ControlHeld::~ControlHeld() {
    ::ReleaseSRWLockExclusive(&watching.lock);
}

void prepare_process() noexcept {
    {
        const ControlHeld held;
        HANDLE thread = nullptr;
        if (::DuplicateHandle(
                ::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &thread,
                THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_TERMINATE, FALSE, 0) != 0) {
            watching.main_thread = thread;
        }
    }
    (void)::SetConsoleCtrlHandler(end_cleanly, TRUE);
}

bool restore_on_control(HANDLE port, const NativeLineSettings& saved) noexcept {
    return watching.ports.add(port, saved);
}

void stop_restoring_on_control(HANDLE port) noexcept {
    watching.ports.remove(port);
}

// A file written in place is cut back to `length` bytes; only one at a time.
void System::watch_in_place(HANDLE file, std::uint64_t length) noexcept {
    watching.output.cut_back(file, length);
}

void System::unwatch_in_place() noexcept {
    watching.output.forget();
}

// A new file is marked to be removed once closed until it is whole: ending closes it. Should the
// file system keep no such mark, an interrupted run leaves the file.
void System::watch_new(NativePlace& /*place*/, HANDLE file) noexcept {
    (void)remove_on_close(file, true);
}

bool System::unwatch_new(NativePlace& /*place*/, HANDLE file, bool keep) noexcept {
    return !keep || remove_on_close(file, false);
}

// Cuts `file` to `length` bytes, whatever its position, and puts its position there, where those
// who share the handle write next.
bool System::cut(HANDLE file, std::uint64_t length) noexcept {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
    return ::SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end) != 0 &&
           seek(file, length);
}

} // namespace tromvel
