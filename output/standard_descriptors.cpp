// Standard descriptors: each closed one opened onto /dev/null.
#include "output/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace {

constexpr const char* NULL_DEVICE = "/dev/null";

bool isClosed(int descriptor) {
    return ::fcntl(descriptor, F_GETFD) < 0 && errno == EBADF;
}

}  // namespace

bool openStandardDescriptors() {
    for (const int descriptor : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (!isClosed(descriptor)) continue;
        // The lowest free number is taken: the ones below are open by now.
        const int opened = ::open(NULL_DEVICE, descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened != descriptor) {
            if (opened >= 0) ::close(opened);
            return false;
        }
    }
    return true;
}
