#include "sys/system.h"

#include <windows.h>

#include <cerrno>
#include <csignal>

namespace {

// The statuses of a run ended from the console, as on POSIX systems: 128
// and the number of the C runtime's signal for the event, SIGINT for
// Ctrl-C and SIGBREAK for Ctrl-Break, and SIGHUP's for a closed console.
constexpr UINT interrupted_status = 128 + SIGINT;
constexpr UINT broken_status = 128 + SIGBREAK;
constexpr UINT hung_up_status = 128 + 1;

// What the handler calls before it ends the process: set once, before any
// event can come, since the handler is given nothing of its own.
void (*console_at_end)() = nullptr;
void (*console_interrupted)() = nullptr;

// Runs on a thread of its own, which Windows starts for the event while the
// run goes on. The files are open with delete sharing, so they go as soon
// as the process ends and takes their handles with it.
BOOL WINAPI end_on_console_event(DWORD event)
{
    console_at_end();
    // Every event that ends the run stops it from outside, as an
    // interrupting signal does.
    if (console_interrupted)
        console_interrupted();
    TerminateProcess(GetCurrentProcess(), event == CTRL_C_EVENT       ? interrupted_status
                                          : event == CTRL_BREAK_EVENT ? broken_status
                                                                      : hung_up_status);
    return TRUE;
}

} // namespace

bool set_up_signals(void (*at_end)(), void (*when_interrupted)())
{
    console_at_end = at_end;
    console_interrupted = when_interrupted;
    if (!SetConsoleCtrlHandler(end_on_console_event, TRUE)) {
        errno = ENOMEM;
        return false;
    }
    return true;
}
