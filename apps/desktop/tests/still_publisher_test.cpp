/*
 * Tests that publishing a still refuses a request unless its local key and snapshot are well
 * formed, and that a well-formed request still ends in a fixed unavailability error whose exact
 * text is pinned.
 */
#include "share_still/still_publisher.h"

#include <gtest/gtest.h>

using namespace pm::desktop;

namespace {

// A request that passes validation, so each case can break just the fields it names.
StillRequest valid_request() {
    return {.local_key = "local-abc",
            .title = "Moths",
            .width = 1920,
            .height = 1080,
            .snapshot = "data:image/jpeg;base64,/9j/",
            .thumbnail = "data:image/png;base64,iVBOR",
            .rotate_token = true,
            .user_id = "user-1",
            .updated_at = "2024-05-01T10:00:00.000Z"};
}

} // namespace

TEST(StillPublisher, RefusesStillsWithoutTheLocalKeyOrAnImageSnapshot) {
    struct Case {
        std::string local_key;
        std::string snapshot;
    };
    // Refused, per the expected results: an empty key, a key such as "sketch-1" not in the
    // "local-" form, a non-image data URL, and an empty snapshot.
    Case const cases[] = {{"", "data:image/jpeg;base64,x"},
                          {"sketch-1", "data:image/jpeg;base64,x"},
                          {"local-a", "data:text/plain;base64,x"},
                          {"local-a", ""}};
    for (auto const& c : cases) {
        auto request = valid_request();
        request.local_key = c.local_key;
        request.snapshot = c.snapshot;
        EXPECT_EQ(StillPublisher().publish(request).error_text(), "Invalid still")
            << c.local_key << " " << c.snapshot;
    }
}

TEST(StillPublisher, AValidStillGetsTheUnavailableText) {
    EXPECT_EQ(StillPublisher().publish(valid_request()).error_text(),
              "Could not create a view-only link (Pennymoth API unavailable).");
}
