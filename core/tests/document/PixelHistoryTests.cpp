/*
 * Tests of the undo history's two limits, a count of entries and a budget of bytes, and of how
 * undo, a new push and detach and reattach change what is counted. Each test builds entries with
 * entryOfBytes, which makes a single tile whose two pixel blocks add up to the requested size,
 * then checks the depth, the byte totals and which entry is on top.
 */
#include "document/PixelHistory.h"

#include <gtest/gtest.h>

using namespace pm;

namespace {

// The byte count is split between the tile's two blocks, so an odd total such as 9 becomes 4 and 5
// and the entry still counts as exactly 9 bytes, as the totals checked below rely on.
EntryPtr entryOfBytes(size_t bytes, std::string id = "l") {
    auto e = std::make_unique<HistoryEntry>();
    e->kind = EntryKind::LayerPixels;
    e->layerId = std::move(id);
    e->diff.tiles.push_back({TileRect{}, PixelBlock(bytes / 2), PixelBlock(bytes - bytes / 2)});
    return e;
}

} // namespace

TEST(PixelHistory, EvictsByCountKeepingTheNewest) {
    PixelHistory h;
    for (int i = 0; i < 25; ++i)
        h.push(entryOfBytes(8, std::to_string(i)));
    // After 25 pushes the depth stops at 24, so the default count limit keeps the 24 newest
    // entries and drops the oldest.
    EXPECT_EQ(h.depth(), 24u);
    EXPECT_EQ(h.peek()->layerId, "24");
    EXPECT_EQ(h.bytes(), 24u * 8);
    for (int i = 0; i < 24; ++i)
        ASSERT_TRUE(h.undo());
    EXPECT_EQ(h.undo(), nullptr);
    EXPECT_EQ(h.futureDepth(), 24u);
    EXPECT_EQ(h.redo()->layerId, "1"); // "0" was the one evicted
}

TEST(PixelHistory, EvictsByBytesButNeverTheNewestEntry) {
    // A 100-byte budget holds one 60-byte entry but not two: pushing "b" brings the total to 120,
    // so "a" is evicted.
    PixelHistory h(24, 100);
    h.push(entryOfBytes(60, "a"));
    h.push(entryOfBytes(60, "b"));
    EXPECT_EQ(h.depth(), 1u);
    EXPECT_EQ(h.peek()->layerId, "b");

    PixelHistory big;
    // An entry larger than the whole default budget is still kept, because the newest entry is
    // never evicted; the next push then evicts it, leaving only its 4 bytes.
    big.push(entryOfBytes(PixelHistory::DefaultMaxBytes + 2, "huge"));
    EXPECT_EQ(big.depth(), 1u);
    EXPECT_TRUE(big.canUndo());
    big.push(entryOfBytes(4, "next"));
    EXPECT_EQ(big.depth(), 1u);
    EXPECT_EQ(big.peek()->layerId, "next");
    EXPECT_EQ(big.bytes(), 4u);
}

TEST(PixelHistory, FutureBytesCountAndPushEmptiesTheFuture) {
    PixelHistory h(24, 100);
    h.push(entryOfBytes(40, "a"));
    h.push(entryOfBytes(40, "b"));
    h.undo();
    EXPECT_EQ(h.pastBytes(), 40u);
    EXPECT_EQ(h.futureBytes(), 40u);
    // Undone entries still count toward the budget, so this push evicts "a".
    h.push(entryOfBytes(70, "c"));
    EXPECT_FALSE(h.canRedo());
    EXPECT_EQ(h.depth(), 1u);

    auto detached = h.detachLast();
    EXPECT_EQ(detached->layerId, "c");
    EXPECT_EQ(h.bytes(), 0u);
    EXPECT_FALSE(h.canRedo());
    h.reattach(std::move(detached));
    EXPECT_EQ(h.bytes(), 70u);
}
