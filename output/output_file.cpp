// Output files: chosen by what the name stands for, written through an
// unnamed (or else a hidden) temporary file where one can be renamed into
// place, and cleaned up by signal handlers when the program is stopped
// halfway.
#include "output/output_file.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <utility>

#include "messages/shown_input.h"

namespace {

constexpr int LINK_LIMIT = 40;  // links followed before giving up, as the kernel does
constexpr int TEMPORARY_SLOTS = 1024;
constexpr int CLEANED_UP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
constexpr int SIGNAL_EXIT_BASE = 128;
constexpr mode_t PERMISSION_BITS = 07777;
constexpr mode_t NEW_FILE_MODE = 0666;      // narrowed by the umask
constexpr mode_t PRIVATE_FILE_MODE = 0600;  // until an existing file's bits are set
constexpr const char* TEMPORARY_PREFIX = ".mivo-partial-";
constexpr const char* OWN_DESCRIPTOR_FOLDER = "/proc/self/fd/";

// Names of the program's own descriptors: those it is given, and the
// folders in which a descriptor's number is the name.
struct DescriptorName {
    const char* name;
    int descriptor;
};
constexpr DescriptorName STANDARD_STREAM_NAMES[] = {
    {"/dev/stdin", STDIN_FILENO}, {"/dev/stdout", STDOUT_FILENO}, {"/dev/stderr", STDERR_FILENO}};
constexpr const char* DESCRIPTOR_FOLDERS[] = {"/dev/fd/", OWN_DESCRIPTOR_FOLDER};

// The temporary files that exist now, for the signal handler: each slot
// points at the name held by its OutputFile, or is null.
static_assert(std::atomic<const char*>::is_always_lock_free, "the signal handler reads the slots");
std::atomic<const char*> temporaryFiles[TEMPORARY_SLOTS];
std::atomic<bool> removingOnSignal{false};

extern "C" void removeTemporariesAndExit(int signal) {
    removingOnSignal.store(true);
    for (auto& slot : temporaryFiles) {
        if (const char* path = slot.load()) ::unlink(path);
    }
    ::_exit(SIGNAL_EXIT_BASE + signal);
}

void installSignalHandlers() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        // A write past a file-size limit must fail with EFBIG, not end the program.
        std::signal(SIGXFSZ, SIG_IGN);
        for (const int signal : CLEANED_UP_SIGNALS) {
            struct sigaction current {};
            ::sigaction(signal, nullptr, &current);
            // A signal that whoever started us ignores (nohup, a background job) stays ignored.
            if (current.sa_handler == SIG_IGN) continue;
            struct sigaction handler {};
            handler.sa_handler = removeTemporariesAndExit;
            sigemptyset(&handler.sa_mask);
            ::sigaction(signal, &handler, nullptr);
        }
    });
}

int registerTemporary(const char* path) {
    for (int slot = 0; slot < TEMPORARY_SLOTS; ++slot) {
        const char* empty = nullptr;
        if (temporaryFiles[slot].compare_exchange_strong(empty, path)) return slot;
    }
    return -1;
}

void unregisterTemporary(int slot) {
    temporaryFiles[slot].store(nullptr);
    // A handler that has begun may still be reading the name, whose storage
    // the caller is about to release: wait for it to end the program.
    while (removingOnSignal.load()) ::pause();
}

FileIdentity identityOf(const struct stat& status) {
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

// "dir/" for "dir/name", "" for "name".
std::string folderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// The folder as open(2) takes it: "." for the current one.
std::string openableFolder(const std::string& folder) {
    return folder.empty() ? "." : folder;
}

// A hidden name in the output's folder, unique to this process and short
// enough to fit wherever the output's own name fits.
std::string temporaryNameFor(const std::string& path) {
    static std::atomic<unsigned> serial{0};
    return folderOf(path) + TEMPORARY_PREFIX + std::to_string(::getpid()) + "-" + std::to_string(serial++);
}

// The descriptor that `path` names: /dev/stdout, /dev/fd/3 and the like.
std::optional<int> ownDescriptorNamed(const std::string& path) {
    for (const DescriptorName& stream : STANDARD_STREAM_NAMES) {
        if (path == stream.name) return stream.descriptor;
    }
    for (const std::string_view folder : DESCRIPTOR_FOLDERS) {
        if (path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0) continue;
        int descriptor = -1;
        const char* end = path.data() + path.size();
        const auto [stop, error] = std::from_chars(path.data() + folder.size(), end, descriptor);
        if (error == std::errc() && stop == end) return descriptor;
    }
    return std::nullopt;
}


int connectToSocket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) return -1;
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(descriptor);
        errno = error;
        return -1;
    }
    return descriptor;
}

// Makes a rename in `folder` last across a power cut. The file is in place
// already, so a folder that cannot be synced is not reported.
void syncFolder(const std::string& folder) {
    const int descriptor = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return;
    ::fsync(descriptor);
    ::close(descriptor);
}

constexpr const char* EXISTING_KEPT = "it exists already, and is kept";

// Gives the finished temporary file the target's name; 0 or the error. A
// file to be kept is never replaced, not even one made meanwhile: the
// rename then refuses an existing name (EEXIST), where the file system
// can; where it cannot, the check at opening stands alone.
int renameIntoPlace(const std::string& from, const std::string& to, ExistingFile existing) {
    if (existing == ExistingFile::KEEP) {
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
        if (errno != EINVAL) return errno;
    }
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

std::optional<FileIdentity> regularFileIdentity(int descriptor) {
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    return identityOf(status);
}

void refuseStandardOutputAsInput(std::optional<FileIdentity> input) {
    if (input && regularFileIdentity(STDOUT_FILENO) == input) {
        throw OutputFileError("cannot write standard output: it is the input file");
    }
}

OutputFile::OutputFile(std::string path, std::optional<FileIdentity> input, ExistingFile existing)
    : path_(std::move(path)), existing_(existing) {
    installSignalHandlers();
    if (path_.empty() || path_.back() == '/') fail("the name is a folder's, not a file's");
    if (const std::optional<int> descriptor = ownDescriptorNamed(path_)) {
        openDescriptorCopy(*descriptor, input);
        return;
    }
    target_ = path_;
    struct stat status {};
    for (int links = 0; ::lstat(target_.c_str(), &status) == 0 && S_ISLNK(status.st_mode); ++links) {
        std::error_code error;
        const std::string pointee = std::filesystem::read_symlink(target_, error).string();
        if (error || links == LINK_LIMIT) fail(error ? error.message() : std::strerror(ELOOP));
        target_ = pointee.front() == '/' ? pointee : folderOf(target_) + pointee;
    }
    if (::stat(target_.c_str(), &status) != 0) {
        if (errno != ENOENT) fail(std::strerror(errno));
        openTemporary(nullptr);
    } else if (S_ISDIR(status.st_mode)) {
        fail("it is a folder");
    } else if (input && identityOf(status) == *input) {
        fail("it is the input file");
    } else if (S_ISREG(status.st_mode)) {
        if (existing_ == ExistingFile::KEEP) fail(EXISTING_KEPT);
        openTemporary(&status);
    } else {
        openDirect(S_ISSOCK(status.st_mode));
    }
}

OutputFile::~OutputFile() {
    abandon();
}

void OutputFile::openDirect(bool isSocket) {
    descriptor_ = isSocket ? connectToSocket(target_) : ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (descriptor_ < 0) fail(std::strerror(errno));
}

void OutputFile::openDescriptorCopy(int descriptor, std::optional<FileIdentity> input) {
    descriptor_ = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (descriptor_ < 0) fail(std::strerror(errno));
    if (input && regularFileIdentity(descriptor_) == input) fail("it is the input file");
}

// The name the signal handler removes is set aside before the file is
// made: a signal between the two finds nothing to remove.
void OutputFile::openTemporary(const struct stat* existing) {
    temporaryPath_ = temporaryNameFor(target_);
    temporarySlot_ = registerTemporary(temporaryPath_.c_str());
    if (temporarySlot_ < 0) {
        temporaryPath_.clear();
        fail("too many output files open at once");
    }
    // New files get the usual permissions; a replacement starts private and
    // takes the existing file's bits below.
    const mode_t mode = existing ? PRIVATE_FILE_MODE : NEW_FILE_MODE;
    const std::string folder = folderOf(target_);
    // A file system that cannot make unnamed files says so in several ways
    // (EOPNOTSUPP, EISDIR, EINVAL), and a folder that cannot take a file at
    // all may say EPERM where a named file gets the usual error: whatever
    // stops an unnamed file, a named one is tried, and its error reported.
    // Without /proc an unnamed file could not be given its name at the end
    // unless we run as root: it is not made then.
    if (::access(OWN_DESCRIPTOR_FOLDER, X_OK) == 0) {
        descriptor_ = ::open(openableFolder(folder).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    }
    unnamed_ = descriptor_ >= 0;
    if (!unnamed_) descriptor_ = ::open(temporaryPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (descriptor_ < 0) {
        const int error = errno;
        unregisterTemporary(temporarySlot_);
        temporaryPath_.clear();
        if (error == ENOENT && !folder.empty()) fail("the folder " + shownName(folder) + " does not exist");
        fail(std::strerror(error));
    }
    if (existing) {
        // The owner carries over where we may set it (as root); otherwise the
        // file becomes ours, as any rewritten file does.
        [[maybe_unused]] const bool ownerKept = ::fchown(descriptor_, existing->st_uid, existing->st_gid) == 0;
        if (::fchmod(descriptor_, existing->st_mode & PERMISSION_BITS) != 0) fail(std::strerror(errno));
    }
}

// Links the unnamed file under temporaryPath_; returns 0 or the error. The
// descriptor itself can be linked with the right to search any folder (as
// root); anyone else is refused so, and links it through its name under /proc.
int OutputFile::nameUnnamedTemporary() {
    if (::linkat(descriptor_, "", AT_FDCWD, temporaryPath_.c_str(), AT_EMPTY_PATH) == 0) return 0;
    if (errno != ENOENT && errno != EPERM) return errno;
    const std::string byNumber = OWN_DESCRIPTOR_FOLDER + std::to_string(descriptor_);
    if (::linkat(AT_FDCWD, byNumber.c_str(), AT_FDCWD, temporaryPath_.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    return errno;
}

// A temporary file is removed; a direct output is closed as far as it got.
void OutputFile::abandon() {
    if (descriptor_ >= 0) ::close(std::exchange(descriptor_, -1));
    if (temporaryPath_.empty()) return;
    ::unlink(temporaryPath_.c_str());
    unregisterTemporary(temporarySlot_);
    temporaryPath_.clear();
}

void OutputFile::write(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(descriptor_, bytes, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            fail(std::strerror(errno));
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
}

bool OutputFile::rewritable() const {
    return !temporaryPath_.empty();
}

void OutputFile::writeAt(std::uint64_t offset, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::pwrite(descriptor_, bytes, size, static_cast<off_t>(offset));
        if (written < 0) {
            if (errno == EINTR) continue;
            fail(std::strerror(errno));
        }
        bytes += written;
        offset += static_cast<std::uint64_t>(written);
        size -= static_cast<std::size_t>(written);
    }
}

void OutputFile::commit() {
    if (temporaryPath_.empty()) {
        if (::close(std::exchange(descriptor_, -1)) != 0) fail(std::strerror(errno));
        return;
    }
    int error = ::fsync(descriptor_) == 0 ? 0 : errno;
    if (error == 0 && unnamed_) error = nameUnnamedTemporary();
    if (::close(std::exchange(descriptor_, -1)) != 0 && error == 0) error = errno;
    if (error == 0) error = renameIntoPlace(temporaryPath_, target_, existing_);
    if (error == EEXIST && existing_ == ExistingFile::KEEP) fail(EXISTING_KEPT);
    if (error != 0) fail(std::strerror(error));
    unregisterTemporary(temporarySlot_);
    temporaryPath_.clear();
    syncFolder(folderOf(target_));
}

void OutputFile::fail(const std::string& reason) {
    abandon();
    throw OutputFileError("cannot write " + shownName(path_) + ": " + reason);
}

void writeWholeFile(const std::string& path, const void* data, std::size_t size, std::optional<FileIdentity> input,
                    ExistingFile existing) {
    OutputFile file(path, input, existing);
    file.write(data, size);
    file.commit();
}
