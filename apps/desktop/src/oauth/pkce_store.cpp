/*
 * Keeps a sign-in verifier in one file. save writes it owner-only, load reads it back trimmed of
 * ASCII white space and only when it passes the verifier rules, and clear deletes the file.
 */
#include "oauth/pkce_store.h"

#include "lib/file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pm::desktop {

std::string_view trim_ascii_whitespace(std::string_view text) {
    auto is_space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return text;
}

bool is_valid_pkce_verifier(std::string_view trimmed) {
    if (trimmed.size() < 43 || trimmed.size() > 128)
        return false;
    return std::all_of(trimmed.begin(), trimmed.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '.' || c == '_' || c == '~';
    });
}

Result<Unit> PkceStore::save(std::string const& verifier) const {
    // The mode given here applies only when the file is created.
    int fd = ::open(m_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return Result<Unit>::error(std::strerror(errno));
    // A file left by an older build may carry wider permissions.
    int code = ::fchmod(fd, 0600) == 0 ? 0 : errno;
    size_t done = 0;
    // Writes until every byte is out, retrying on EINTR; the first other error stops the loop and
    // is reported after the file is closed.
    while (code == 0 && done < verifier.size()) {
        ssize_t n = ::write(fd, verifier.data() + done, verifier.size() - done);
        if (n < 0 && errno != EINTR)
            code = errno;
        else if (n > 0)
            done += static_cast<size_t>(n);
    }
    // A close failure is reported only when nothing failed before it.
    if (::close(fd) != 0 && code == 0)
        code = errno;
    if (code != 0)
        return Result<Unit>::error(std::strerror(code));
    return Unit{};
}

std::optional<std::string> PkceStore::load() const {
    auto text = read_whole_file(m_file);
    if (!text.ok())
        return std::nullopt;
    auto trimmed = trim_ascii_whitespace(text.value());
    // For example, a 42-character file, or one with a space inside the verifier, loads as nothing.
    if (!is_valid_pkce_verifier(trimmed))
        return std::nullopt;
    return std::string(trimmed);
}

// Any failure to remove the file is ignored.
void PkceStore::clear() const {
    (void)remove_file(m_file);
}

} // namespace pm::desktop
