// The engine's store as one value: every event moves it from one state to the next, with what
// the step has to say; and the file operations it owns make, remake and release the file and
// tell how a file made was lost.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

#include "Support/TestSupport.hpp"
#include "engine/EngineStore.hpp"

namespace engine_store_test {

using S = EngineStore;

// Given to S::next only as text for the sentences it builds. The table test opens no EngineStore
// on it, so the folder need not exist.
const std::string path = "/stores/lumivane-mcp-1.sqlite";
// The two identities differ only in their second value. The case that makes the file anew in place
// needs them unequal, or a step that kept the old identity would still match.
const StoreFile::Identity made{1, 10}, remade{1, 11};
// Built from a kind and not from a result code, yet the sentence below expects "SQLite result 14",
// which is SQLITE_CANTOPEN. So the kind has to bring its code along.
const StoreError refused = StoreError::of(StoreError::Kind::cannotOpen, "opening " + path,
                                          "unable to open database file");
// Two parts joined: the step's own opening, which ends in "capture not started: ", and then the
// error's message. The path stands in both, once from the argument of S::next and once from the
// error's "opening ...". The whole sentence is spelled out, so a change of wording in either part
// fails the cases that expect it.
const std::string refusal = "could not open the log store at " + path +
                            " — capture not started: The log store could not be read (opening " + path +
                            "): unable to open database file (SQLite result 14).";
// What a Missing state carries. S::next puts "no log store: " before it and " — capture not
// started" after it, so the text has neither a capital nor a full stop.
const std::string noPlace = "no private temporary folder could be made for it (not a folder)";
const S::PartialLoad cut{"app.log", "logcat", "the load was cancelled", 3, "2026-01-15T10:00:02.000Z"};

// A Ready state with its first six fields set, so that a step which wrongly drops or keeps one of
// them shows in the comparison. The last `true` marks the store as unavailable. The two fields
// after it, the remark on time windows and the one on a changed file, stay unset and have cases of
// their own.
S::Ready loadedFile() {
    return S::Ready{made, S::Filler::file, "app.log (logcat)", "2 of its lines are not threadtime lines", cut, true};
}

// Each case is one call of S::next, which takes a state and an event and gives back the next state
// and a note, with no store object and no disk. The states are filled by position and fields left
// out take their defaults, so a new field in the middle of Ready would shift the values in these
// rows.
TEST(EngineStoreTest, EveryEventMovesTheStoreToItsNextStateWithWhatTheStepSays) {
    // A Made event carries one of three results: an identity, an empty optional for a file made
    // without one to tell, or the error. The empty optional still counts as success and leads to
    // Ready.
    const S::Made makes{std::optional(made)};
    const S::Made fails{std::unexpected(refused)};
    const std::string deleted = S::deletedNote;
    struct Case {
        const char* name;
        S::State state;
        S::Event event;
        S::State after;
        std::optional<std::string> note;
    };
    // To trace one row: Cleared on loadedFile() keeps the identity, the filler, "app.log (logcat)"
    // and the unavailable mark, and drops the reading note and the cut. Replaced on the same state
    // also drops the load's name and turns the filler from file to child, but leaves the mark,
    // since another source does not mend the file. Deleted and Missing outlast events that would
    // fill or fail a store; of the two, only Deleted becomes Ready when a file is made.
    const Case cases[] = {
        // Making the file.
        {"made at last", S::Failed{}, makes, S::Ready{made}, std::nullopt},
        {"made after failing, by what filled it meanwhile", S::Failed{refused, S::Filler::file}, makes,
         S::Ready{made, S::Filler::file}, std::nullopt},
        {"made after a deletion, for a child", S::Deleted{}, makes, S::Ready{made}, std::nullopt},
        {"made anew in place: what fills it and what a load said stay, and it is available again", loadedFile(),
         S::Made{std::optional(remade)},
         S::Ready{remade, S::Filler::file, "app.log (logcat)", "2 of its lines are not threadtime lines", cut, false},
         std::nullopt},
        {"made without a file to tell", S::Failed{}, S::Made{std::optional<StoreFile::Identity>()}, S::Ready{},
         std::nullopt},
        {"failing to be made", S::Failed{}, fails, S::Failed{refused}, refusal},
        {"a made store failing to be made again keeps what fills it", S::Ready{made, S::Filler::stream}, fails,
         S::Failed{refused, S::Filler::stream}, refusal},
        {"a deleted store failing to be made stays deleted", S::Deleted{}, fails, S::Deleted{}, refusal},
        {"no place for a store makes none", S::Missing{noPlace}, makes, S::Missing{noPlace},
         "no log store: " + noPlace + " — capture not started"},
        {"no place after a deletion still makes none", S::Missing{noPlace, true}, fails, S::Missing{noPlace, true},
         "no log store: " + noPlace + " — capture not started"},
        // Deleting it.
        {"deleting a made store", loadedFile(), S::DeletedOnRequest{}, S::Deleted{}, deleted},
        {"deleting a store that failed", S::Failed{refused, S::Filler::file}, S::DeletedOnRequest{}, S::Deleted{},
         deleted},
        {"deleting twice", S::Deleted{}, S::DeletedOnRequest{}, S::Deleted{}, deleted},
        {"deleting where there is no place", S::Missing{noPlace}, S::DeletedOnRequest{}, S::Missing{noPlace, true},
         deleted},
        // What fills it.
        {"a file load fills it", S::Ready{made}, S::Filled{S::Filler::file, "app.log (logcat)"},
         S::Ready{made, S::Filler::file, "app.log (logcat)"}, std::nullopt},
        {"a child fills it after a load, whose notes stay", loadedFile(), S::Filled{S::Filler::child},
         S::Ready{made, S::Filler::child, "app.log (logcat)", "2 of its lines are not threadtime lines", cut, true},
         std::nullopt},
        {"a stream fills a store that failed", S::Failed{refused}, S::Filled{S::Filler::stream},
         S::Failed{refused, S::Filler::stream}, std::nullopt},
        {"nothing fills a deleted store", S::Deleted{}, S::Filled{S::Filler::file, "app.log (logcat)"}, S::Deleted{},
         std::nullopt},
        {"nothing fills a store without a place", S::Missing{noPlace}, S::Filled{S::Filler::stream},
         S::Missing{noPlace}, std::nullopt},
        // What a file load says of it.
        {"the load ends", S::Ready{made, S::Filler::file, "app.log (logcat)"}, S::Loaded{},
         S::Ready{made, S::Filler::file}, std::nullopt},
        {"how its rows were read", S::Ready{made, S::Filler::file}, S::ReadAs{"2 of its lines"},
         S::Ready{made, S::Filler::file, std::nullopt, "2 of its lines"}, std::nullopt},
        {"rows dated at the load, which a time window does not find",
         S::Ready{made, S::Filler::file, std::nullopt, "2 of its lines"}, S::ReadAs{"no line", "no window"},
         S::Ready{made, S::Filler::file, std::nullopt, "no line", std::nullopt, false, "no window"}, std::nullopt},
        {"clearing drops what was said of the rows' times",
         S::Ready{made, S::Filler::file, std::nullopt, "no line", std::nullopt, false, "no window"}, S::Cleared{},
         S::Ready{made, S::Filler::file}, std::nullopt},
        {"the load was cut", S::Ready{made, S::Filler::file}, S::Cut{cut},
         S::Ready{made, S::Filler::file, std::nullopt, std::nullopt, cut}, std::nullopt},
        {"a cut without a made store says nothing", S::Failed{refused, S::Filler::file}, S::Cut{cut},
         S::Failed{refused, S::Filler::file}, std::nullopt},
        {"the file changed while it was read", S::Ready{made, S::Filler::file}, S::Changed{"it was cut"},
         S::Ready{made, S::Filler::file, std::nullopt, std::nullopt, std::nullopt, false, std::nullopt, "it was cut"},
         std::nullopt},
        {"clearing drops what was said of the file's change",
         S::Ready{made, S::Filler::file, std::nullopt, std::nullopt, std::nullopt, false, std::nullopt, "it was cut"},
         S::Cleared{}, S::Ready{made, S::Filler::file}, std::nullopt},
        {"another source replaces a file that changed",
         S::Ready{made, S::Filler::file, std::nullopt, std::nullopt, std::nullopt, false, std::nullopt, "it was cut"},
         S::Replaced{}, S::Ready{made}, std::nullopt},
        {"clearing drops the cut and the way its rows were read, not the load under way", loadedFile(), S::Cleared{},
         S::Ready{made, S::Filler::file, "app.log (logcat)", std::nullopt, std::nullopt, true}, std::nullopt},
        // Looks and replacements.
        {"a look finds it unavailable", S::Ready{made, S::Filler::stream}, S::LookFailed{},
         S::Ready{made, S::Filler::stream, std::nullopt, std::nullopt, std::nullopt, true}, std::nullopt},
        {"a look changes nothing of a deleted store", S::Deleted{}, S::LookFailed{}, S::Deleted{}, std::nullopt},
        {"another source replaces a loaded file", loadedFile(), S::Replaced{},
         S::Ready{made, S::Filler::child, std::nullopt, std::nullopt, std::nullopt, true}, std::nullopt},
        {"another source replaces a store that failed", S::Failed{refused, S::Filler::file}, S::Replaced{},
         S::Failed{refused}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const S::Step step = S::next(path, c.state, c.event);
        // Compared inside EXPECT_TRUE, so a failure prints only which alternative of the variant
        // each state holds. Two equal numbers there mean the right kind of state with a differing
        // field.
        EXPECT_TRUE(step.state == c.after)
            << "state " << c.after.index() << " expected, " << step.state.index() << " reached";
        // An empty optional is compared too, so a step that speaks where it should be silent fails
        // as well.
        EXPECT_EQ(step.note, c.note);
    }
}

// The file operations: a store is made where its path says, a file lost under it is told by
// how it was lost and made anew in its place, and a release removes it.
TEST(EngineStoreTest, AFileLostUnderTheStoreIsToldByHowAndMadeAnewInItsPlace) {
    TestSupport::TempDir dir;
    const std::string at = dir.file("store.sqlite");
    // The first 1000 bytes stay, among them SQLite's 100-byte header, so the damage has to be
    // found in more than the header. A failed ASSERT leaves only the lambda, and the case goes on
    // with the failure recorded.
    const auto cutShort = [&] { ASSERT_EQ(::truncate(at.c_str(), 1000), 0); };
    // Opening with both in and out keeps the file's length; out alone would empty it and make this
    // another case of cutting. The 18 characters cover the 16 bytes that mark an SQLite file. The
    // temporary stream closes at the end of the statement, so the bytes are written before the
    // store looks.
    const auto writtenOver = [&] { std::ofstream(at, std::ios::in | std::ios::out) << "not a store header"; };
    const auto deleted = [&] { std::filesystem::remove(at); };
    // The copy has the same bytes, so only its identity can tell it from the store's file. The
    // original is kept under another name because a deleted file's inode could be given to the
    // copy, which would then pass for the original.
    const auto replaced = [&] {
        std::filesystem::rename(at, at + ".old");
        std::filesystem::copy_file(at + ".old", at);
    };
    const struct {
        const char* name;
        std::function<void()> lose;
        StoreFile::State loss;
    } cases[] = {
        {"cut short", cutShort, StoreFile::State::damaged},
        {"written over", writtenOver, StoreFile::State::damaged},
        {"deleted", deleted, StoreFile::State::missing},
        {"replaced", replaced, StoreFile::State::replaced},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Constructing makes no file: the store is not ready until remake() succeeds. The empty
        // third argument means that there is a place for it, where the next test passes a reason
        // instead.
        EngineStore store(at, 0, std::nullopt);
        EXPECT_FALSE(store.ready());
        ASSERT_TRUE(store.remake());
        ASSERT_TRUE(store.ready());
        // The baseline: no loss is told before the case does its harm, so what loss() answers
        // afterwards comes from that alone.
        EXPECT_EQ(store.loss(), std::nullopt);
        c.lose();
        EXPECT_EQ(store.loss(), c.loss);
        // A look that found it so makes it unavailable until it is made again.
        store.apply(S::LookFailed{});
        EXPECT_FALSE(store.ready());
        // In three of the cases a file still stands at the path, damaged or foreign, and make()
        // has to put a new one in its place. Only after a deletion is the path free.
        ASSERT_TRUE(store.make());
        EXPECT_TRUE(store.ready());
        EXPECT_EQ(store.loss(), std::nullopt);
        const auto* ready = store.made();
        ASSERT_NE(ready, nullptr);
        // The state must hold the new file's identity and not the lost one's, since later looks
        // are judged against it.
        EXPECT_EQ(ready->file, StoreFile::identify(at));
        EXPECT_EQ(store.release(), S::deletedNote);
        EXPECT_FALSE(std::filesystem::exists(at));
        EXPECT_TRUE(store.deleted());
        // No file is there now, but a release is no loss: the answer is empty and not `missing`.
        EXPECT_EQ(store.loss(), std::nullopt);
        // Only the replaced case leaves this file. Removing a path that does not exist returns
        // false without throwing, so the line can run for each case.
        std::filesystem::remove(at + ".old");
    }
}

// A store with nowhere to go is never made, and says why in the start's words; a store whose
// folder cannot be made says what SQLite said.
TEST(EngineStoreTest, AStoreThatCannotBeMadeSaysWhyAsAStartTellsIt) {
    // The third argument is the reason there is no place. It makes the store Missing from the
    // start, before make() is tried, and comes back in the parentheses of the refusal.
    EngineStore nowhere("", 0, std::string("not a folder"));
    EXPECT_TRUE(nowhere.missing());
    const auto refusedNowhere = nowhere.make();
    ASSERT_FALSE(refusedNowhere);
    EXPECT_EQ(refusedNowhere.error(),
              "no log store: no private temporary folder could be made for it (not a folder), and it is made "
              "nowhere else. Point TMPDIR at a folder of yours and start lumivane again — capture not started");
    EXPECT_FALSE(nowhere.ready());

    TestSupport::TempDir dir;
    // A plain file where a folder is needed stops root as well, whereas a folder without write
    // permission would not, so the test does not depend on who runs it.
    const std::string blocker = dir.file("file");
    std::ofstream(blocker) << "";
    const std::string under = blocker + "/store.sqlite";
    EngineStore blocked(under, 0, std::nullopt);
    const auto refusedBlocked = blocked.make();
    ASSERT_FALSE(refusedBlocked);
    // Only the start and the end of the sentence are checked, which leaves the words between them,
    // SQLite's own among them, free to differ.
    EXPECT_TRUE(refusedBlocked.error().starts_with("could not open the log store at " + under +
                                                   " — capture not started: The log store could not be read (opening"))
        << refusedBlocked.error();
    // The file where the folder belongs is named, not what a permission check of it says.
    EXPECT_TRUE(refusedBlocked.error().ends_with(" Its folder, " + blocker + ", is a file, not a folder."))
        << refusedBlocked.error();
    // The refusal is also kept in the state, so that whyUnmade() can explain it later without
    // another try. It names the same folder as the refusal, followed by what to do about it.
    const auto* failed = std::get_if<S::Failed>(&blocked.state());
    ASSERT_NE(failed, nullptr);
    ASSERT_TRUE(failed->error);
    EXPECT_EQ(failed->error->kind(), StoreError::Kind::cannotOpen);
    EXPECT_EQ(blocked.whyUnmade(false), "it could not be made: its folder, " + blocker +
                                            ", is a file, not a folder. Once that is put right, call clear_logs or "
                                            "start_capture to make it.");
}

// What stands at the store's path in the way of a new file, as the answers name it.
TEST(EngineStoreTest, WhatStandsInTheWayOfANewStoreIsNamed) {
    TestSupport::TempDir dir;
    const std::string folder = dir.file("stores");
    std::filesystem::create_directory(folder);
    const std::string at = folder + "/store.sqlite";
    const struct {
        const char* name;
        std::function<void()> block;
        // A fragment without a capital or a full stop, because it is set inside other sentences,
        // such as the parentheses in lossText(). Empty when nothing is in the way.
        std::optional<std::string> why;
    } cases[] = {
        {"nothing", [] {}, std::nullopt},
        {"a folder in the file's place", [&] { std::filesystem::create_directory(at); }, "a folder is in its place"},
        {"a link to a folder in the file's place", [&] { std::filesystem::create_directory_symlink(dir.path(), at); },
         "another kind of file is in its place"},
        {"a file where the folder belongs",
         [&] {
             // Plain remove() is enough, as the loop has just made the folder and it is still
             // empty. The file then takes the folder's own name, so the store's path runs through
             // it.
             std::filesystem::remove(folder);
             std::ofstream(folder) << "x";
         },
         "its folder, " + folder + ", is a file, not a folder"},
        {"a file further up the folder's path", [&] { std::ofstream(folder + "/deeper") << "x"; },
         "the path of its folder, " + folder + "/deeper/stores, runs through a file, not a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears whatever stands under this name, be it a folder or a plain file. A link inside is
        // removed without being followed, which matters for the case whose link points at the
        // temporary folder itself.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directory(folder);
        c.block();
        // Picked by the case's name, so the two strings must be changed together. Otherwise the
        // case would look at the usual path, where nothing is in the way, and get no reason.
        const bool deeper = std::string(c.name) == "a file further up the folder's path";
        // The store is const and never made: whyNotReplaceable() answers from what stands on the
        // disk at its path.
        const EngineStore store(deeper ? folder + "/deeper/stores/store.sqlite" : at, 0, std::nullopt);
        EXPECT_EQ(store.whyNotReplaceable(), c.why);
        if (c.why) {
            // The same fragment inside the full sentence. For the first blocked case it reads "was
            // deleted (a folder is in its place) while the capture ran", and the advice then
            // begins with putting that right, since clear_logs could not make a file before.
            EXPECT_EQ(S::lossText(StoreFile::State::missing, true, c.why),
                      "the log store was deleted (" + *c.why +
                          ") while the capture ran, by another program or by hand: its rows are lost. Once that is "
                          "put right, call clear_logs to make a new store, which the running capture goes on into.");
        }
        std::filesystem::remove_all(folder);
    }
}

}  // namespace engine_store_test
