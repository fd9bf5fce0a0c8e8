#include <gtest/gtest.h>

#include <string>

#include "Platform/JournalFolder.hpp"

namespace journal_folder_test {

// The names journalctl --directory goes by: a journal file's ending, and a machine's folder one
// level down named by its 128-bit id, with or without a log namespace.
TEST(JournalFolderTest, JournalFilesAndMachineFoldersAreToldByTheirNames) {
    const struct {
        std::string name;
        bool journalFile;
        bool machineFolder;
    } cases[] = {
        {"system.journal", true, false},
        {"system@0005f1c2-0a.journal~", true, false},
        {".journal", false, false},
        {"system.JOURNAL", false, false},
        {"system.journal.gz", false, false},
        {"0123456789abcdef0123456789abcdef", false, true},
        {"0123456789ABCDEF0123456789ABCDEF", false, true},
        {"01234567-89ab-cdef-0123-456789abcdef", false, true},
        {"0123456789abcdef0123456789abcdef.audit", false, true},
        {"0123456789abcdef0123456789abcdef.", false, false},
        {"0123456789abcdef", false, false},
        {"0123456789abcdef0123456789abcdeg", false, false},
        {"01234567-89ab-cdef-0123_456789abcdef", false, false},
        {"server-journal", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JournalFolder::isJournalFileName(c.name), c.journalFile);
        EXPECT_EQ(JournalFolder::isMachineFolderName(c.name), c.machineFolder);
    }
}

}  // namespace journal_folder_test
