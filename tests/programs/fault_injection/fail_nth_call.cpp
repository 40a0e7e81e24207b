// Fault injection on the output path, loaded into a program with LD_PRELOAD.
//
// FAIL_CALL names one of write, pwrite, fsync, close, rename and linkat;
// the FAIL_AT-th call of that function fails: write and pwrite with ENOSPC,
// the others with EIO, and a close that fails has still closed, as on Linux. Calls on
// standard input, output and error are neither counted nor failed, so that
// the program's own messages get out. With FAIL_COUNT_FILE set, the calls
// of each function are counted and written there as the program exits, one
// "NAME COUNT" line each: a test counts the calls of a run first, then
// fails each of them in turn.
//
// With NO_UNNAMED_FILES set, every open with O_TMPFILE fails with
// EOPNOTSUPP, as on a file system that cannot make unnamed files.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

enum Call { WRITE, PWRITE, FSYNC, CLOSE, RENAME, LINKAT, CALL_COUNT };
constexpr std::array<const char*, CALL_COUNT> CALL_NAMES = {"write", "pwrite", "fsync", "close", "rename", "linkat"};

std::array<std::atomic<long>, CALL_COUNT> callsCounted{};
int failedCall = CALL_COUNT;  // none
long failAt = 0;
bool noUnnamedFiles = false;

template <typename Function>
Function realFunction(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// Counts a call; true for the one that is to fail.
bool failsNow(Call call) {
    return ++callsCounted[call] == failAt && call == failedCall;
}

bool isStandardStream(int descriptor) {
    return descriptor <= STDERR_FILENO;
}

__attribute__((constructor)) void readSettings() {
    const char* name = std::getenv("FAIL_CALL");
    for (int call = 0; name != nullptr && call < CALL_COUNT; ++call) {
        if (std::strcmp(name, CALL_NAMES[call]) == 0) failedCall = call;
    }
    if (const char* at = std::getenv("FAIL_AT")) failAt = std::atol(at);
    noUnnamedFiles = std::getenv("NO_UNNAMED_FILES") != nullptr;
}

// open and open64, which are one function on 64-bit systems but may be
// reached by either name.
int openFile(const char* name, const char* path, int flags, mode_t mode) {
    if (noUnnamedFiles && (flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return realFunction<int (*)(const char*, int, ...)>(name)(path, flags, mode);
}

// The mode argument, which is there only when a file may be created.
mode_t modeArgument(int flags, va_list arguments) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, mode_t) : 0;
}

__attribute__((destructor)) void reportCounts() {
    const char* path = std::getenv("FAIL_COUNT_FILE");
    if (path == nullptr) return;
    if (std::FILE* file = std::fopen(path, "w")) {
        for (int call = 0; call < CALL_COUNT; ++call) std::fprintf(file, "%s %ld\n", CALL_NAMES[call], callsCounted[call].load());
        std::fclose(file);
    }
}

}  // namespace

extern "C" ssize_t write(int descriptor, const void* bytes, size_t size) {
    static const auto next = realFunction<ssize_t (*)(int, const void*, size_t)>("write");
    if (!isStandardStream(descriptor) && failsNow(WRITE)) {
        errno = ENOSPC;
        return -1;
    }
    return next(descriptor, bytes, size);
}

extern "C" ssize_t pwrite(int descriptor, const void* bytes, size_t size, off_t offset) {
    static const auto next = realFunction<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    if (failsNow(PWRITE)) {
        errno = ENOSPC;
        return -1;
    }
    return next(descriptor, bytes, size, offset);
}

extern "C" int fsync(int descriptor) {
    static const auto next = realFunction<int (*)(int)>("fsync");
    if (!isStandardStream(descriptor) && failsNow(FSYNC)) {
        errno = EIO;
        return -1;
    }
    return next(descriptor);
}

extern "C" int close(int descriptor) {
    static const auto next = realFunction<int (*)(int)>("close");
    if (!isStandardStream(descriptor) && failsNow(CLOSE)) {
        next(descriptor);
        errno = EIO;
        return -1;
    }
    return next(descriptor);
}

extern "C" int rename(const char* from, const char* to) {
    static const auto next = realFunction<int (*)(const char*, const char*)>("rename");
    if (failsNow(RENAME)) {
        errno = EIO;
        return -1;
    }
    return next(from, to);
}

extern "C" int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
    static const auto next = realFunction<int (*)(int, const char*, int, const char*, int)>("linkat");
    if (failsNow(LINKAT)) {
        errno = EIO;
        return -1;
    }
    return next(fromFolder, from, toFolder, to, flags);
}

extern "C" int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    return openFile("open", path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    return openFile("open64", path, flags, mode);
}
