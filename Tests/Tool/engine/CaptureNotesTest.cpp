// What the notes advise about a store that failed: room on a full disk, a fresh store for a
// damaged file, and neither for another failure.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "engine/CaptureNotes.hpp"

namespace capture_notes_test {

TEST(CaptureNotesTest, TheAdviceOnAFailedStoreFollowsItsCause) {
    const std::string damaged = "the log store is damaged: clear_logs or delete_store starts it afresh, then ";
    const struct {
        const char* name;
        int code;
        std::string load;  // after "1 row(s) could not be written to the store (why); "
        std::string live;
    } cases[] = {
        {"full disk", SQLITE_FULL, "free space on its disk, then load it again.",
         "free space on its disk, then start the capture again."},
        {"damaged page", SQLITE_CORRUPT, damaged + "load it again.", damaged + "start the capture again."},
        {"not a store", SQLITE_NOTADB, damaged + "load it again.", damaged + "start the capture again."},
        {"damaged index (extended code)", SQLITE_CORRUPT_INDEX, damaged + "load it again.",
         damaged + "start the capture again."},
        {"another failure", SQLITE_IOERR_WRITE, "load it again.", "start the capture again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureSession::Losses losses;
        losses.unwrittenRows = 1;
        losses.lastWriteFailure = "why";
        losses.lastWriteFailureKind = StoreError::kindOf(c.code);
        EXPECT_EQ(CaptureNotes::lossesSentence(losses, "file"),
                  " 1 row(s) could not be written to the store (why); " + c.load);
        CaptureNotes::Losses capture;
        capture.reader = losses;
        EXPECT_EQ(CaptureNotes::incomplete(capture),
                  "This capture is INCOMPLETE: 1 row(s) could not be written to the store (why); " + c.live);
        // A running capture whose writes fail still is told to start again; one that writes again
        // by itself is not.
        capture.capturing = true;
        capture.reader.writeFailing = true;
        EXPECT_EQ(CaptureNotes::incomplete(capture),
                  "This capture is INCOMPLETE: 1 row(s) could not be written to the store (why); " + c.live);
        capture.reader.writeFailing = false;
        EXPECT_EQ(CaptureNotes::incomplete(capture),
                  "This capture is INCOMPLETE: 1 row(s) could not be written to the store (why); the store takes "
                  "rows again since, and the capture goes on.");
        const StoreError error{c.code, "matching rows", "why"};
        const bool isDamage = c.load.starts_with("the log store is damaged");
        EXPECT_EQ(CaptureNotes::unreadableStore(error),
                  error.message() + (isDamage ? " The log store is damaged: clear_logs or delete_store starts it "
                                                "afresh (its rows are lost)."
                                              : ""));
    }
}

}  // namespace capture_notes_test
