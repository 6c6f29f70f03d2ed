#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>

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

// The document's visible layers drawn bottom to top at their opacity over
// white, the longer side scaled down to at most `max_side`, as JPEG. Layers
// whose pixels cannot be read are left out (one that breaks part way keeps
// the rows read before); nullopt when the document is not a sketch document
// or its size is out of bounds.
std::optional<std::string> flatten_document_jpeg(std::string_view canvas_data, long long width,
                                                 long long height, int max_side = 1920);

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
// opening a link right after a save does not wait for the flattening. One
// waiting job per sketch (the job reads the newest version when it runs), at
// most `max_waiting` sketches; past that a save is not warmed and the first
// view flattens it as before.
class StillWarmer {
  public:
    using Job = std::function<void(std::string const& sketch_id)>;
    StillWarmer(std::size_t max_waiting, Job job);
    ~StillWarmer();
    StillWarmer(StillWarmer const&) = delete;
    StillWarmer& operator=(StillWarmer const&) = delete;

    // False when the queue is full.
    bool request(std::string const& sketch_id);
    // Waits until nothing is queued or running (tests).
    void idle();

  private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::deque<std::string> m_waiting;
    std::unordered_set<std::string> m_waiting_ids;
    std::size_t m_max_waiting;
    Job m_job;
    bool m_busy = false;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace pm
