#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace pm {

// The picture a view-only page shows. A sketch's document carries every
// layer as a full-size PNG; a viewer gets one flattened JPEG instead, so the
// page stays small and the browser composites nothing.

struct StillPicture {
    std::string content_type;
    std::string bytes;
};

// The bytes of a base64 data URL of a raster type a browser shows without
// running anything (PNG, JPEG, WebP, GIF); nullopt for anything else.
std::optional<StillPicture> decode_image_data_url(std::string_view url);

// One layer reduced to a still's size: per pixel the area average of its
// premultiplied colour and its cover, 8 bits each. Each row keeps only the
// columns from its first to its last pixel that holds anything.
struct ReducedLayer {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint32_t> first; // by row; first == end for an empty row
    std::vector<std::uint32_t> end;
    std::vector<std::size_t> offset; // where the row's pixels start in rgba
    std::vector<std::uint8_t> rgba;
    std::size_t bytes() const;
};

// Reduced layers by their PNG's content and the sizes they were reduced
// between, so a sketch saved with one layer changed reads only that layer;
// the least recently used go first once the total passes the budget.
class ReducedLayerCache {
  public:
    explicit ReducedLayerCache(std::size_t budget_bytes) : m_budget(budget_bytes) {}
    std::shared_ptr<ReducedLayer const> get(std::string const& key);
    void put(std::string const& key, std::shared_ptr<ReducedLayer const> layer);
    std::size_t bytes() const;

  private:
    struct Entry {
        std::string key;
        std::shared_ptr<ReducedLayer const> layer;
    };
    mutable std::mutex m_mutex;
    std::size_t m_budget;
    std::size_t m_used = 0;
    std::list<Entry> m_order; // most recent first
    std::unordered_map<std::string, std::list<Entry>::iterator> m_index;
};

// The document's visible layers drawn bottom to top at their opacity over
// white, the longer side scaled down to at most `max_side`, as JPEG. Layers
// whose pixels cannot be read are left out (one that breaks part way keeps
// the rows read before); nullopt when the document is not a sketch document
// or its size is out of bounds. Layers found in `cache` are not read again,
// and those read are added to it.
std::optional<std::string> flatten_document_jpeg(std::string_view canvas_data, long long width,
                                                 long long height, int max_side = 1920,
                                                 ReducedLayerCache* cache = nullptr);

// Flattened stills by sketch, each tagged with the version it was made from;
// the least recently used go first once the total passes the budget.
class StillCache {
  public:
    explicit StillCache(std::size_t budget_bytes) : m_budget(budget_bytes) {}
    std::optional<std::string> get(std::string const& key, std::string const& version);
    void put(std::string const& key, std::string const& version, std::string bytes);
    std::size_t bytes() const;

  private:
    struct Entry {
        std::string key;
        std::string version;
        std::string bytes;
    };
    mutable std::mutex m_mutex;
    std::size_t m_budget;
    std::size_t m_used = 0;
    std::list<Entry> m_order; // most recent first
    std::unordered_map<std::string, std::list<Entry>::iterator> m_index;
};

// Stills made on one background thread ahead of the first view, so a viewer
// opening a link later does not wait for the flattening. A sketch saved
// again and again (an editor saves every half second while someone draws) is
// flattened once its saves have been quiet for `quiet`, and at most `longest`
// after the first save it waits for, not on every save. One waiting job per
// sketch (the job reads the newest version when it runs), at most
// `max_waiting` sketches; past that a save is not warmed and the first view
// flattens it.
class StillWarmer {
  public:
    using Job = std::function<void(std::string const& sketch_id)>;
    using Clock = std::chrono::steady_clock;
    StillWarmer(std::size_t max_waiting, Clock::duration quiet, Clock::duration longest, Job job);
    ~StillWarmer();
    StillWarmer(StillWarmer const&) = delete;
    StillWarmer& operator=(StillWarmer const&) = delete;

    // False when the queue is full.
    bool request(std::string const& sketch_id);
    // Waits until nothing is queued or running (tests).
    void idle();

  private:
    struct Waiting {
        Clock::time_point first;
        Clock::time_point last;
    };
    Clock::time_point due(Waiting const& w) const;
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::unordered_map<std::string, Waiting> m_waiting;
    std::size_t m_max_waiting;
    Clock::duration m_quiet;
    Clock::duration m_longest;
    Job m_job;
    bool m_busy = false;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace pm
