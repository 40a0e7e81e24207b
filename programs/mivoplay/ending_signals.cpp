// Catching the signals that end the player, and ending by them afterwards.
#include "programs/mivoplay/ending_signals.h"

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <iterator>

#include <unistd.h>

namespace {

constexpr int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

volatile std::sig_atomic_t caughtSignal = 0;
volatile std::sig_atomic_t wakeTarget = -1;
struct sigaction savedActions[std::size(ENDING_SIGNALS)];
bool catching = false;

void noteSignal(int signal) {
    caughtSignal = signal;
    const std::uint64_t one = 1;
    if (wakeTarget >= 0) {
        // Only async-signal-safe calls here; a full wake-up counter is as good as a write.
        [[maybe_unused]] const ssize_t written = write(wakeTarget, &one, sizeof one);
    }
}

}  // namespace

void catchEndingSignals(int wakeDescriptor) {
    wakeTarget = wakeDescriptor;
    struct sigaction action {};
    action.sa_handler = noteSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(ENDING_SIGNALS); ++i) sigaction(ENDING_SIGNALS[i], &action, &savedActions[i]);
    catching = true;
}

int endingSignal() {
    return caughtSignal;
}

void releaseEndingSignals() {
    if (!catching) return;
    // The descriptor may be closed after this: no handler may write to it any more.
    wakeTarget = -1;
    for (std::size_t i = 0; i < std::size(ENDING_SIGNALS); ++i) sigaction(ENDING_SIGNALS[i], &savedActions[i], nullptr);
    catching = false;
}

void endBySignal(int signal) {
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    std::abort();  // not reached: the default handling of these signals ends the program
}
