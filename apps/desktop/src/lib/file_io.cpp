/*
 * POSIX file helpers that report errors as the operating system's message text inside a Result.
 * Both readers open the file and pass the descriptor to read_open_file, which reads to the end and
 * closes it on every path. The writers share write_all, which keeps going through short and
 * interrupted writes. replace_file_atomically writes a uniquely named sibling, flushes it and
 * renames it over the target, and deletes the sibling if any step fails.
 */
#include "lib/file_io.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pm::desktop {

static std::string os_error(int code) {
    return std::strerror(code);
}

// Declared here so both readers above its definition can use it.
static Result<std::string> read_open_file(int fd);

Result<std::string> read_whole_file(std::filesystem::path const& path) {
    // This follows symbolic links and accepts any kind of file.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Result<std::string>::error(os_error(errno));
    return read_open_file(fd);
}

Result<std::string> read_regular_file(std::filesystem::path const& path) {
    static constexpr char kNotRegular[] = "Not a regular file";
    // O_NONBLOCK: opening a named pipe would otherwise wait for a writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return Result<std::string>::error(errno == ELOOP ? kNotRegular : os_error(errno));
    struct stat info {};
    // The type is checked on the already opened descriptor, so the test applies to the very file
    // that will be read.
    if (::fstat(fd, &info) != 0) {
        int code = errno;
        ::close(fd);
        return Result<std::string>::error(os_error(code));
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return Result<std::string>::error(kNotRegular);
    }
    return read_open_file(fd);
}

// Reads to the end and closes `fd`.
static Result<std::string> read_open_file(int fd) {
    std::string content;
    char buffer[65536];
    for (;;) {
        // Reads 64 KiB at a time. A signal interruption retries the same read, and a result of
        // zero marks end of file.
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int code = errno;
            ::close(fd);
            return Result<std::string>::error(os_error(code));
        }
        if (n == 0)
            break;
        content.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return content;
}

static int write_all(int fd, std::span<char const> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // A short write advances done and writes the rest. The return value is 0 on success or the
        // failing errno.
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

Result<Unit> write_whole_file(std::filesystem::path const& path, std::span<char const> bytes, unsigned mode) {
    // The mode applies only when the file is created and is still narrowed by the process's umask.
    // An existing file keeps its own permissions.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0)
        return Result<Unit>::error(os_error(errno));
    int code = write_all(fd, bytes);
    // A close failure is reported only when the writes succeeded, so the first error is the one
    // returned.
    if (::close(fd) != 0 && code == 0)
        code = errno;
    if (code != 0)
        return Result<Unit>::error(os_error(code));
    return Unit{};
}

static std::filesystem::path temporary_sibling(std::filesystem::path const& path) {
    static std::atomic<unsigned> counter{0};
    auto name = path.filename().string();
    name += "." + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".tmp";
    return path.parent_path() / name;
}

Result<Unit> replace_file_atomically(std::filesystem::path const& path, std::span<char const> bytes,
                                     unsigned mode) {
    auto temporary = temporary_sibling(path);
    // O_EXCL and O_NOFOLLOW make the open fail if that name already exists or is a link, instead
    // of writing through it.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    static_cast<mode_t>(mode));
    if (fd < 0)
        return Result<Unit>::error(os_error(errno));
    // Exactly `mode`, not narrowed or widened by the process's umask.
    int code = ::fchmod(fd, static_cast<mode_t>(mode)) == 0 ? 0 : errno;
    if (code == 0)
        code = write_all(fd, bytes);
    // The data is flushed before the rename, so the name never points at a file whose contents are
    // not yet on disk.
    if (code == 0 && ::fsync(fd) != 0)
        code = errno;
    if (::close(fd) != 0 && code == 0)
        code = errno;
    // Each step runs only if every earlier step succeeded, and code keeps the first errno.
    if (code == 0 && ::rename(temporary.c_str(), path.c_str()) != 0)
        code = errno;
    if (code != 0) {
        ::unlink(temporary.c_str());
        return Result<Unit>::error(os_error(code));
    }
    // Make the rename itself durable; a failure here cannot undo the write.
    if (int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return Unit{};
}

Result<bool> remove_file(std::filesystem::path const& path) {
    // A missing file returns false, not an error. Any other unlink failure returns its message.
    if (::unlink(path.c_str()) == 0)
        return true;
    if (errno == ENOENT)
        return false;
    return Result<bool>::error(os_error(errno));
}

} // namespace pm::desktop
