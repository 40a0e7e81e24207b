// Waiting for wake-ups, keys and ticks.
#include "programs/mivoplay/player_events.h"

#include <cerrno>
#include <system_error>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// Reading an eventfd returns its whole counter and sets it back to zero, so one read clears every
// wake-up written since the last; the count itself is not needed.
void drainWakeUps(int descriptor) {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = read(descriptor, &count, sizeof count);
}

}  // namespace

int openWakeUp() {
    // Non-blocking, so a write from another thread or a signal handler, and the read after poll,
    // never wait.
    const int descriptor = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (descriptor < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    return descriptor;
}

void wakeUp(int descriptor) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(descriptor, &one, sizeof one);
}

bool waitForEvents(int wake, const KeyInput& keys) {
    // Keys already read ahead are ready at once; polling would wait for bytes that have already
    // been taken.
    if (!keys.early.empty()) return true;
    struct pollfd waits[2] = {{wake, POLLIN, 0}, {keyDescriptor(keys), POLLIN, 0}};
    // A tick with nothing ready, or a poll cut short (for instance by a signal), reports no keys,
    // and the caller still does its tick's work.
    if (poll(waits, 2, TICK_MS) <= 0) return false;
    if (waits[0].revents & POLLIN) drainWakeUps(wake);
    // poll skips a negative descriptor, so there are no keys then; a hang-up or error counts as
    // ready, so that the reader of the keys sees the input's end.
    return waits[1].fd >= 0 && (waits[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}
