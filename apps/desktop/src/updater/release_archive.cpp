/*
 * Unpacks a gzip-compressed ustar archive one 512-byte header at a time. GzipReader inflates the
 * file as a stream. Each header is checked for the all-zero end marker, its checksum and the
 * "ustar" magic, then its name, type, size and mode are decoded. The entry is written under the
 * target before the reader skips past its data padding. Cleaned names go into a set so that a
 * repeated name refuses the archive, and the entry, file and total limits are checked before any
 * bytes are written. Any failure returns at once and leaves already-written files for the caller
 * to remove.
 */
#include "updater/release_archive.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace pm::desktop {

namespace {

// Headers and the data after them both come in units of this size.
constexpr std::size_t kBlock = 512;

using R = Result<Unit>;

R damaged() {
    return R::error("The update archive is damaged.");
}

// Streams the decompressed archive block by block.
class GzipReader {
  public:
    // 16 + MAX_WBITS makes inflate expect a gzip wrapper; a failed init is kept in m_ok so every
    // read then fails.
    explicit GzipReader(int fd) : m_fd(fd) {
        m_stream.zalloc = Z_NULL;
        m_stream.zfree = Z_NULL;
        m_stream.opaque = Z_NULL;
        m_ok = inflateInit2(&m_stream, 16 + MAX_WBITS) == Z_OK;
    }
    ~GzipReader() { inflateEnd(&m_stream); }
    GzipReader(GzipReader const&) = delete;
    GzipReader& operator=(GzipReader const&) = delete;

    // Fills `out` completely; false on a truncated or corrupt stream.
    bool read(unsigned char* out, std::size_t size) {
        if (!m_ok)
            return false;
        m_stream.next_out = out;
        m_stream.avail_out = static_cast<uInt>(size);
        while (m_stream.avail_out > 0) {
            // Reached only when more output is wanted after the gzip stream ended, so an archive
            // shorter than its headers claim counts as truncated.
            if (m_finished)
                return false;
            if (m_stream.avail_in == 0) {
                // Input is refilled in 64 KiB pieces only once the last piece is used up; end of
                // file (got == 0) before the stream ends gives false.
                ssize_t got = ::read(m_fd, m_input.data(), m_input.size());
                if (got < 0 && errno == EINTR)
                    continue;
                if (got <= 0)
                    return false;
                m_stream.next_in = m_input.data();
                m_stream.avail_in = static_cast<uInt>(got);
            }
            int status = inflate(&m_stream, Z_NO_FLUSH);
            if (status == Z_STREAM_END)
                m_finished = true;
            else if (status != Z_OK)
                return false;
        }
        return true;
    }

  private:
    int m_fd;
    z_stream m_stream{};
    bool m_ok = false;
    bool m_finished = false;
    std::vector<unsigned char> m_input = std::vector<unsigned char>(1u << 16);
};

// strnlen stops at the first NUL or after size bytes, so a name filling all 100 bytes with no NUL
// is still taken whole.
std::string field(unsigned char const* header, std::size_t offset, std::size_t size) {
    auto const* start = reinterpret_cast<char const*>(header + offset);
    return std::string(start, strnlen(start, size));
}

// Spaces are skipped anywhere, and an empty or all-space field fails. The bound check refuses a
// digit that would push value * 8 past 64 bits.
bool octal(unsigned char const* header, std::size_t offset, std::size_t size, std::uint64_t& value) {
    std::string text = field(header, offset, size);
    value = 0;
    bool any = false;
    for (char c : text) {
        if (c == ' ')
            continue;
        if (c < '0' || c > '7' || value > (~std::uint64_t{0} >> 3))
            return false;
        value = value * 8 + static_cast<std::uint64_t>(c - '0');
        any = true;
    }
    return any;
}

// The sum counts the checksum field itself (bytes 148..155) as spaces, so those 8 bytes always add
// 8 × 32 = 256.
bool checksum_matches(unsigned char const* header) {
    std::uint64_t stored = 0;
    if (!octal(header, 148, 8, stored))
        return false;
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < kBlock; ++i)
        sum += (i >= 148 && i < 156) ? ' ' : header[i];
    return sum == stored;
}

// The archive's name as a relative path of plain parts, or nothing when it
// could point anywhere but inside the target.
std::optional<std::string> safe_relative_name(std::string const& name) {
    // "./a//b/" becomes "a/b", while "a/../b" or a name made only of "." and "/" gives nothing;
    // start runs to name.size() inclusive so the last part is seen.
    if (name.empty() || name.front() == '/')
        return std::nullopt;
    std::string clean;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        std::string part = name.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..")
            return std::nullopt;
        if (!clean.empty())
            clean += '/';
        clean += part;
    }
    if (clean.empty())
        return std::nullopt;
    return clean;
}

// Closes on scope exit, so every early return closes the archive and the file being written.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

R extract_release_archive(std::filesystem::path const& archive, std::filesystem::path const& target,
                          ArchiveLimits const& limits) {
    Fd input{::open(archive.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
    if (input.fd < 0)
        return R::error(std::strerror(errno));
    GzipReader reader(input.fd);
    std::set<std::string> seen;
    std::uint64_t total = 0;
    std::uint32_t entries = 0;
    unsigned char header[kBlock];
    std::vector<unsigned char> buffer(1u << 16);

    for (;;) {
        if (!reader.read(header, kBlock))
            return damaged();
        bool empty = true;
        for (unsigned char byte : header)
            empty = empty && byte == 0;
        // Only a zero block ends successfully; input ending before it fails in the read above.
        if (empty)
            return Unit{}; // the end-of-archive marker
        if (!checksum_matches(header) || std::memcmp(header + 257, "ustar", 5) != 0)
            return damaged();
        if (++entries > limits.max_entries)
            return R::error("The update archive holds too many files.");

        // ustar splits long names into a 155-byte prefix and a 100-byte name, joined here with a
        // slash.
        std::string name = field(header, 0, 100);
        std::string prefix = field(header, 345, 155);
        if (!prefix.empty())
            name = prefix + "/" + name;
        char type = static_cast<char>(header[156]);
        std::uint64_t size = 0, mode = 0;
        if (!octal(header, 124, 12, size) || !octal(header, 100, 8, mode))
            return damaged();

        auto relative = safe_relative_name(name);
        if (!relative)
            return R::error("The update archive holds a file outside its folder: " + name);
        if (type != '0' && type != '\0' && type != '5')
            return R::error("The update archive holds a link or special file: " + name);
        // Compared on the cleaned name, so "a/b" and "./a//b" count as the same entry.
        if (!seen.insert(*relative).second)
            return R::error("The update archive holds a file twice: " + name);

        std::filesystem::path path = target / *relative;
        // Parents come from earlier entries or are made here; nothing in a
        // fresh target can be a link, since links are never written.
        std::error_code error;
        std::filesystem::create_directories(path.parent_path(), error);
        if (error)
            return R::error(error.message());
        if (type == '5') {
            if (size != 0)
                return damaged();
            // EEXIST is allowed because the folder may exist as an earlier entry's parent; lstat
            // then refuses a non-folder of that name.
            if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
                return R::error(std::strerror(errno));
            struct stat info {};
            if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
                return R::error("The update archive holds a file twice: " + name);
            continue;
        }

        if (size > limits.max_file_bytes)
            return R::error("The update archive holds a file that is too large: " + name);
        total += size;
        if (total > limits.max_total_bytes)
            return R::error("The update archive unpacks to more than the updater allows.");
        // Only the executable bits count: 0744 gives 0755, 0666 gives 0644.
        mode_t file_mode = (mode & 0111) ? 0755 : 0644;
        // O_EXCL fails when anything, a link included, already sits at the path.
        Fd out{::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, file_mode)};
        if (out.fd < 0)
            return R::error(std::strerror(errno));
        std::uint64_t left = size;
        while (left > 0) {
            std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
            if (!reader.read(buffer.data(), chunk))
                return damaged();
            std::size_t written = 0;
            while (written < chunk) {
                // write may take fewer bytes than asked, so this loop resumes from `written`.
                ssize_t put = ::write(out.fd, buffer.data() + written, chunk - written);
                if (put < 0 && errno == EINTR)
                    continue;
                if (put < 0)
                    return R::error(std::strerror(errno));
                written += static_cast<std::size_t>(put);
            }
            left -= chunk;
        }
        // The umask must not take the executable bit away.
        if (::fchmod(out.fd, file_mode) != 0)
            return R::error(std::strerror(errno));
        // Data is padded to whole blocks: a 1000-byte file is followed by (512 - 488) % 512 = 24
        // bytes, a 1024-byte file by none.
        std::size_t padding = static_cast<std::size_t>((kBlock - size % kBlock) % kBlock);
        if (padding > 0 && !reader.read(buffer.data(), padding))
            return damaged();
    }
}

} // namespace pm::desktop
