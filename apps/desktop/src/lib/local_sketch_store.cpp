/*
 * A sketch store backed by one folder. Each id-based operation first checks the id, then maps it
 * to "<id>.json" inside the folder and goes through the file helpers. list scans the folder,
 * decodes every .json file, drops canvas_data from each record and sorts the result. rename reads
 * the whole record and writes it back, and remove deletes ids in order, stopping at the first
 * failure.
 */
#include "lib/local_sketch_store.h"

#include "lib/file_io.h"
#include "lib/log.h"

#include <algorithm>
#include <system_error>

namespace pm::desktop {

namespace fs = std::filesystem;

// The 7-character minimum means at least one character must follow "local-". The allowed set has
// no '/', '.' or '\\', so the id cannot climb out of the folder. For example, "local-A1" passes
// and "local-../x" fails.
bool is_valid_sketch_id(std::string_view id) {
    if (id.size() < 7 || id.size() > 79 || !id.starts_with("local-"))
        return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
}

fs::path LocalSketchStore::file_for(std::string_view id) const {
    return m_folder / (std::string(id) + ".json");
}

Result<std::vector<LocalSketchFile>> LocalSketchStore::list() const {
    using Listing = Result<std::vector<LocalSketchFile>>;
    std::error_code ec;
    fs::directory_iterator it(m_folder, ec);
    // A folder that does not exist yet means no sketches rather than an error.
    if (ec == std::errc::no_such_file_or_directory)
        return std::vector<LocalSketchFile>{};
    if (ec)
        return Listing::error(ec.message());

    std::vector<LocalSketchFile> sketches;
    // An error while advancing ends the scan, and the sketches gathered so far are still returned.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        // Exactly ".json": temporaries of an interrupted write end in ".tmp"
        // and upper-case names are not ours.
        fs::path const& path = it->path();
        if (path.extension() != ".json")
            continue;
        // Anything but a regular file (a named pipe would hang the listing,
        // a link could point anywhere) is skipped as unreadable.
        auto text = read_regular_file(path);
        auto sketch = text.ok() ? decode_local_sketch_text(text.value())
                                : Result<LocalSketchFile>::error(text.error_text());
        if (!sketch.ok()) {
            log_line("Skipping unreadable local sketch " + path.string() + ": " + sketch.error_text());
            continue;
        }
        // Listing records carry no canvas text. read returns the full record.
        sketch.value().canvas_data.reset();
        sketches.push_back(std::move(sketch.value()));
    }
    // updated_at is compared as text, so newest-first holds when the strings' lexical order
    // matches their time order, as with ISO 8601 timestamps in one format.
    std::stable_sort(
        sketches.begin(), sketches.end(),
        [](LocalSketchFile const& a, LocalSketchFile const& b) { return a.updated_at > b.updated_at; });
    return sketches;
}

Result<LocalSketchFile> LocalSketchStore::read(std::string_view id) const {
    if (!is_valid_sketch_id(id))
        return Result<LocalSketchFile>::error(std::string(kInvalidSketchId));
    auto text = read_regular_file(file_for(id));
    if (!text.ok())
        return Result<LocalSketchFile>::error(text.error_text());
    return decode_local_sketch_text(text.value());
}

Result<std::string> LocalSketchStore::write(LocalSketchFile const& sketch) const {
    if (!is_valid_sketch_id(sketch.id))
        return Result<std::string>::error(std::string(kInvalidSketchId));
    auto bytes = encode_local_sketch(sketch);
    // Sketches are private: only the user may read them.
    auto written = replace_file_atomically(file_for(sketch.id), bytes, 0600);
    if (!written.ok())
        return Result<std::string>::error(written.error_text());
    return sketch.id;
}

Result<Unit> LocalSketchStore::rename(std::string_view id, std::string const& title,
                                      std::string const& updated_at) const {
    // Reading first keeps every other field, including canvas_data, exactly as stored. An invalid
    // or unreadable id fails here, before anything is written.
    auto sketch = read(id);
    if (!sketch.ok())
        return Result<Unit>::error(sketch.error_text());
    sketch.value().title = title;
    sketch.value().updated_at = updated_at;
    auto written = write(sketch.value());
    if (!written.ok())
        return Result<Unit>::error(written.error_text());
    return Unit{};
}

// count only goes up when remove_file yields true. A false value is not an error and simply does
// not count.
Result<uint32_t> LocalSketchStore::remove(std::vector<std::string> const& ids) const {
    uint32_t count = 0;
    for (auto const& id : ids) {
        if (!is_valid_sketch_id(id))
            return Result<uint32_t>::error(std::string(kInvalidSketchId));
        auto removed = remove_file(file_for(id));
        if (!removed.ok())
            return Result<uint32_t>::error(removed.error_text());
        if (removed.value())
            ++count;
    }
    return count;
}

} // namespace pm::desktop
