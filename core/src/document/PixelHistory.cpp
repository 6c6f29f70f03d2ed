/*
 * Bounded undo/redo stacks of history entries. Each stored entry keeps the byte size it had when
 * inserted, and m_pastBytes and m_futureBytes are running sums of those sizes. push drops the redo
 * stack and evicts the oldest entries to fit the limits. undo and redo move the newest entry
 * between the stacks and return it. detachLast and reattach take off and put back the newest past
 * entry without touching the future or evicting.
 */
#include "document/PixelHistory.h"

#include <algorithm>

namespace pm {

// At least one entry is always allowed.
PixelHistory::PixelHistory(size_t maxEntries, size_t maxBytes)
    : m_maxEntries(std::max<size_t>(1, maxEntries)), m_maxBytes(maxBytes) {}

void PixelHistory::push(EntryPtr entry) {
    clearFuture();
    // The size is cached so the totals later subtract exactly what was added, even if the entry
    // changes.
    size_t bytes = entry->byteSize();
    m_past.push_back({std::move(entry), bytes});
    m_pastBytes += bytes;
    evict();
}

void PixelHistory::evict() {
    // The newest entry always stays, so one edit larger than the budget can still be undone.
    while (m_past.size() > 1 && (m_past.size() > m_maxEntries || bytes() > m_maxBytes)) {
        m_pastBytes -= m_past.front().bytes;
        m_past.pop_front();
    }
}

HistoryEntry* PixelHistory::undo() {
    // Returns null when there is nothing to undo; otherwise it returns the moved entry.
    if (m_past.empty())
        return nullptr;
    Stored s = std::move(m_past.back());
    m_past.pop_back();
    m_pastBytes -= s.bytes;
    m_futureBytes += s.bytes;
    m_future.push_back(std::move(s));
    return m_future.back().entry.get();
}

HistoryEntry* PixelHistory::redo() {
    if (m_future.empty())
        return nullptr;
    Stored s = std::move(m_future.back());
    m_future.pop_back();
    m_futureBytes -= s.bytes;
    m_pastBytes += s.bytes;
    m_past.push_back(std::move(s));
    return m_past.back().entry.get();
}

EntryPtr PixelHistory::detachLast() {
    if (m_past.empty())
        return nullptr;
    Stored s = std::move(m_past.back());
    m_past.pop_back();
    m_pastBytes -= s.bytes;
    return std::move(s.entry);
}

void PixelHistory::reattach(EntryPtr entry) {
    if (!entry)
        return;
    // Unlike push, this keeps the redo stack and does not evict, so the limits may be exceeded
    // until the next push.
    size_t bytes = entry->byteSize();
    m_past.push_back({std::move(entry), bytes});
    m_pastBytes += bytes;
}

void PixelHistory::clearFuture() {
    m_future.clear();
    m_futureBytes = 0;
}

void PixelHistory::clear() {
    m_past.clear();
    m_pastBytes = 0;
    clearFuture();
}

} // namespace pm
