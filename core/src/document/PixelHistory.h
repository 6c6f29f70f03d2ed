/*
 * Keeps the undo steps and the redo steps as two lists of owned history entries, and keeps a byte
 * total for each list. The past list is ordered oldest first, and its newest entry is the next
 * undo. The future list keeps the next redo at its back. Both limits come from the constructor and
 * default to 24 entries and DefaultMaxBytes.
 */
#pragma once

#include "document/HistoryEntry.h"

#include <cstddef>
#include <deque>
#include <memory>

namespace pm {

using EntryPtr = std::unique_ptr<HistoryEntry>;

// Undo and redo lists bounded by entry count and by stored pixel bytes.
class PixelHistory {
  public:
    static constexpr size_t DefaultMaxEntries = 24;
    static constexpr size_t DefaultMaxBytes = 268435456;

    explicit PixelHistory(size_t maxEntries = DefaultMaxEntries, size_t maxBytes = DefaultMaxBytes);

    void push(EntryPtr entry);
    HistoryEntry* undo();
    HistoryEntry* redo();
    EntryPtr detachLast();
    void reattach(EntryPtr entry);
    void clearFuture();
    void clear();

    size_t depth() const { return m_past.size(); }
    size_t futureDepth() const { return m_future.size(); }
    bool canUndo() const { return !m_past.empty(); }
    bool canRedo() const { return !m_future.empty(); }
    size_t bytes() const { return m_pastBytes + m_futureBytes; }
    size_t pastBytes() const { return m_pastBytes; }
    size_t futureBytes() const { return m_futureBytes; }
    // Returns the newest undo step without moving it, or null when the past list is empty.
    HistoryEntry* peek() const { return m_past.empty() ? nullptr : m_past.back().entry.get(); }

  private:
    struct Stored {
        EntryPtr entry;
        size_t bytes = 0;
    };

    void evict();

    std::deque<Stored> m_past;   // oldest first
    std::deque<Stored> m_future; // next redo last
    size_t m_pastBytes = 0;
    size_t m_futureBytes = 0;
    size_t m_maxEntries;
    size_t m_maxBytes;
};

} // namespace pm
