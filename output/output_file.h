// Output files a user can trust: complete or not there at all, and never a
// device, a pipe or a link replaced by a plain file.
//
// What an output name stands for decides how it is written:
// - a regular file, new or existing: the bytes go to a temporary file in the
//   same folder, which is flushed to disk and renamed over the name once
//   complete. An existing file's permission bits (and, where allowed, its
//   owner) carry over; a failed write leaves it as it was.
// - a symbolic link: the same for the file it points to; the link stays.
// - a character or block device, a FIFO or a socket: written directly.
// - a name of one of the program's own descriptors (/dev/stdout,
//   /dev/stderr, /dev/stdin, /dev/fd/N, /proc/self/fd/N): written directly
//   to a copy of that descriptor, as standard output is for "-", so that
//   whatever it is open on keeps its append mode and position.
// A folder, a name in a folder that does not exist and the program's own
// input are refused when the output is opened, before any work is done.
//
// The temporary file has no name while it is written, where the file system
// allows that (O_TMPFILE): a program ended by any means, SIGKILL included,
// leaves nothing behind. Once complete it is linked under a short hidden
// name and at once renamed over the output. Elsewhere it is created under
// that hidden name from the start. While a named temporary file can exist,
// SIGINT, SIGTERM, SIGHUP and SIGPIPE remove it and end the program with
// status 128 + the signal's number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

struct stat;

// "cannot write NAME: REASON", the name escaped as shownName does.
class OutputFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A regular file as the file system knows it, whatever name reaches it.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of an open descriptor when it is a regular file; nothing for
// pipes, terminals and devices, which cannot be overwritten by mistake.
std::optional<FileIdentity> regularFileIdentity(int descriptor);

// Throws OutputFileError when standard output is the regular file `input`
// (as in `>> song.txt`).
void refuseStandardOutputAsInput(std::optional<FileIdentity> input);

// What becomes of a regular file that is there already under the name:
// replaced once the output is complete, or kept, the output refused.
enum class ExistingFile { REPLACE, KEEP };

class OutputFile {
public:
    // Opens `path` as described above. `input`: the file the output is made
    // from, which must not be overwritten. With ExistingFile::KEEP a regular
    // file under the name (found now, or made by another program before the
    // output is complete) is never replaced. Throws OutputFileError.
    explicit OutputFile(std::string path, std::optional<FileIdentity> input = std::nullopt,
                        ExistingFile existing = ExistingFile::REPLACE);
    // An output never committed is removed (a temporary file) or left as far
    // as it got (a device or a pipe).
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(const void* data, std::size_t size);
    // True when the output is written through a temporary file, which
    // writeAt can go back into.
    bool rewritable() const;
    // Writes over bytes written before, `offset` bytes from the start,
    // without moving where write goes on.
    void writeAt(std::uint64_t offset, const void* data, std::size_t size);
    // Finishes the output: a temporary file is flushed to disk and renamed
    // into place; a direct output is closed.
    void commit();

private:
    void openDirect(bool isSocket);
    void openDescriptorCopy(int descriptor, std::optional<FileIdentity> input);
    void openTemporary(const struct stat* existing);
    int nameUnnamedTemporary();
    void abandon();
    [[noreturn]] void fail(const std::string& reason);

    std::string path_;           // as given, for messages
    std::string target_;         // the file written, links followed
    std::string temporaryPath_;  // empty when written directly
    bool unnamed_ = false;       // the temporary file gets temporaryPath_ only at commit
    int temporarySlot_ = -1;     // where the signal handler finds temporaryPath_
    int descriptor_ = -1;
    ExistingFile existing_ = ExistingFile::REPLACE;
};

// Opens, writes and commits in one go.
void writeWholeFile(const std::string& path, const void* data, std::size_t size,
                    std::optional<FileIdentity> input = std::nullopt, ExistingFile existing = ExistingFile::REPLACE);
