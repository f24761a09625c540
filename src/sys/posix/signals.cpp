#include "sys/system.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

namespace {

// The signals whose default action ends the process and that come from
// outside it (a terminal, kill, a timer, a resource limit), so a run they
// end removes its temporary files first. The signals of a crash (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS) are left to their
// default and to the sanitizers, which report through them. SIGPIPE and
// SIGXFSZ are ignored instead, and the real-time signals are added at run
// time, since their numbers are known only then.
constexpr int ending_signals[] = {
    SIGHUP,    SIGINT,    SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,
    SIGALRM,   SIGVTALRM, SIGPROF, SIGXCPU, SIGPOLL,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};
constexpr int ignored_signals[] = {SIGPIPE, SIGXFSZ};
// The signals of a user or a system that stops the run, which it then says.
constexpr int interrupting_signals[] = {SIGINT, SIGTERM, SIGHUP};

// The stack of the thread that takes the signals: it waits, removes files
// and ends the process, and so needs little, and a small one still starts
// under a tight limit of address space.
constexpr std::size_t signal_thread_stack = 64 * 1024;

// What the thread that takes the signals is given: the signals it takes,
// and what it calls before it ends the process, the second only for an
// interrupting signal.
struct ending_watch {
    sigset_t taken;
    void (*at_end)();
    void (*when_interrupted)();
};

bool interrupts(int signal_number)
{
    return std::find(std::begin(interrupting_signals), std::end(interrupting_signals),
                     signal_number) != std::end(interrupting_signals);
}

// Whether the signal's disposition is still its default: one the caller
// ignored (as nohup does), or that a profiler or a sanitizer handles, is
// left as it is.
bool is_default(int signal_number)
{
    struct sigaction current {};
    return sigaction(signal_number, nullptr, &current) == 0 &&
           (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL;
}

// The ending signals still at their default, which the thread takes.
sigset_t signals_to_take()
{
    sigset_t taken;
    sigemptyset(&taken);
    for (const int signal_number : ending_signals)
        if (is_default(signal_number))
            sigaddset(&taken, signal_number);
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number)
        if (is_default(signal_number))
            sigaddset(&taken, signal_number);
    return taken;
}

// Ends the process as the signal's default action ends it, so that its
// parent sees it killed by that signal: the signal, raised again on this
// thread and unblocked here alone, is delivered as soon as it is raised.
[[noreturn]] void end_by(int signal_number)
{
    signal(signal_number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal_number);
    _exit(128 + signal_number);
}

// The thread that takes the ending signals, in normal context: what it
// calls may take locks, as no handler ever interrupts another thread.
extern "C" void *take_ending_signals(void *argument)
{
    const ending_watch &watch = *static_cast<const ending_watch *>(argument);
    int signal_number = 0;
    if (sigwait(&watch.taken, &signal_number) != 0)
        return nullptr;
    watch.at_end();
    if (watch.when_interrupted && interrupts(signal_number))
        watch.when_interrupted();
    end_by(signal_number);
}

} // namespace

bool set_up_signals(void (*at_end)(), void (*when_interrupted)())
{
    for (const int signal_number : ignored_signals)
        signal(signal_number, SIG_IGN);
    // Set once, and read by the thread for as long as the process lives.
    static ending_watch watch;
    watch = {signals_to_take(), at_end, when_interrupted};
    // Blocked here before any other thread starts, so every thread inherits
    // the block and only the one below ever takes them.
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &watch.taken, &previous);

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attributes,
                              std::max<std::size_t>(signal_thread_stack, PTHREAD_STACK_MIN));
    pthread_t thread;
    const int error = pthread_create(&thread, &attributes, take_ending_signals, &watch);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        errno = error;
        return false;
    }
    return true;
}
