/*
 * Exercises the model behind the app picker without any widget: opening it fetches the running
 * apps, a query narrows the recent and running rows, and a pick sets the filter in FilterStore.
 * Typed picks resolve in coroutines that can finish out of order, so tests wait on the
 * taskFinished signal before they look at results. The fixture supplies a fake catalogue, a
 * resolver with adjustable delays and counters for fetches and applies. The last tests cover
 * IconCache, which the model uses to turn sent bytes or catalogue entries into icons.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <asio.hpp>

#include "TestSupport/AppTestSupport.hpp"
#include "TestSupport/FakeAppCatalog.hpp"
#include "Search/FilterStore.hpp"
#include "Search/IconCache.hpp"
#include "Search/WatchAppPickerModel.hpp"
#include "Support/Settings.hpp"

namespace watch_app_picker_model_test {

namespace {

using namespace std::chrono_literals;

// Returns a square image encoded as PNG. With noisy set, the pixels are random and hardly
// compress, so the size of the result follows the number of pixels: 700 x 700 at 4 bytes each is
// 1,960,000 bytes before encoding.
std::string png(int side, bool noisy = false) {
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    if (noisy) {
        auto* random = QRandomGenerator::global();
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) image.setPixel(x, y, random->generate());
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Quality 0 asks Qt for its strongest PNG compression, so a large result is owed to the noise
    // and not to a lax encoder.
    image.save(&buffer, "PNG", 0);
    return bytes.toStdString();
}

// Holds what the models under test refer to. The tests keep their models in local variables, so a
// model is destroyed before the stores and counters its callbacks reach through this fixture.
class WatchAppPickerModelTest : public ::testing::Test {
protected:
    WatchAppPickerModelTest() {
        catalog.add("com.example.Notes", {"/apps/com.example.Notes.desktop", "notes", "Notes Deluxe", icon(Qt::red)});
        catalog.add("com.example.Mail", {"/apps/com.example.Mail.desktop", "mail", "Mail", icon(Qt::green)});
    }
    static QIcon icon(Qt::GlobalColor colour) {
        QPixmap pixmap(16, 16);
        pixmap.fill(colour);
        return QIcon(pixmap);
    }
    /// A resolver that answers after the delay set for the text (none: at once), looking the
    /// app up in the catalogue.
    WatchAppPickerModel::Resolve slowResolve() {
        // The text is taken by value because the coroutine still needs it after the timer has
        // suspended it. The captured this lives in the lambda object, which must therefore outlast
        // the coroutines started from it.
        return [this](std::string text) -> asio::awaitable<std::optional<BundleFilter>> {
            const auto delay = delays.contains(text) ? delays[text] : 0ms;
            asio::steady_timer timer(co_await asio::this_coro::executor, delay);
            co_await timer.async_wait(asio::use_awaitable);
            co_return BundleFilter::resolve(text, catalog);
        };
    }
    // Copies the running list at the moment of the fetch, so a test can change the list between
    // two openings without touching what the model already received.
    WatchAppPickerModel::Provider provider() {
        return [this]() -> asio::awaitable<std::vector<RunningApp>> {
            ++fetches;
            co_return running;
        };
    }
    // With persists true the model stands for the picker of this computer, with false for a remote
    // one: the latter shows no recent rows and leaves the saved pick alone.
    std::unique_ptr<WatchAppPickerModel> make(bool persists) {
        auto model = std::make_unique<WatchAppPickerModel>(filters, slowResolve(), provider(), catalog, persists);
        model->setOnApply([this] { ++applies; });
        return model;
    }
    std::vector<std::string> ids(const std::vector<RunningApp>& apps) {
        std::vector<std::string> out;
        for (const auto& app : apps) out.push_back(app.bundleId);
        return out;
    }

    Settings settings{""};
    FakeAppCatalog catalog;
    // Must stay below settings and catalog, since members are built in the order of declaration
    // and this one takes both.
    FilterStore filters{settings, FilterStore::PickPolicy::local(catalog)};
    std::map<std::string, std::chrono::milliseconds> delays;
    std::vector<RunningApp> running;
    int fetches = 0;
    int applies = 0;
};

// The Mail pick resolves after 300 ms and the Notes pick at once, so Mail's answer arrives last
// and has to be dropped, from the recent list and the settings as well as from the filter.
TEST_F(WatchAppPickerModelTest, OfTwoPicksTheLaterWinsEvenWhenTheEarlierResolvesLast) {
    auto model = make(true);
    QSignalSpy finished(model.get(), &WatchAppPickerModel::taskFinished);
    delays["com.example.Mail"] = 300ms;
    model->setPresented(true);
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return finished.count() == 1; })) << "the running apps";
    // The delay is keyed by the exact text, so it takes effect only if the model trims these
    // blanks before it resolves.
    model->setQuery(" com.example.Mail ");
    model->submit();
    model->setQuery("com.example.Notes");
    model->submit();
    // One finish comes from the fetch on opening and two from the submits. Waiting for the third
    // lets the slow Mail answer arrive, without which the checks below would prove nothing.
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return finished.count() == 3; }));
    EXPECT_EQ(filters.filter(), (BundleFilter{"com.example.Notes", "notes"}));
    EXPECT_EQ(filters.recentlyWatched(), std::vector<std::string>{"com.example.Notes"});
    EXPECT_EQ(settings.text(FilterStore::bundleIdKey, ""), "com.example.Notes");
    EXPECT_EQ(model->query(), "");
    EXPECT_EQ(applies, 2) << "each submit applies and closes, resolved or not";
    EXPECT_FALSE(model->presented());

    // A pick by row outranks a typed pick still resolving.
    model->setQuery("com.example.Mail");
    model->submit();
    model->pickRunning({"org.other", "Other", "other", std::nullopt});
    // Only the typed Mail pick adds a finish here, as a pick by row starts no task. The wait gives
    // the outdated answer its chance to overwrite org.other.
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return finished.count() == 4; }));
    EXPECT_EQ(filters.filter(), (BundleFilter{"org.other", "other"}));
}

// A lone newline and a run of blanks differ: the newline still applies once and closes the picker
// while keeping the filter, whereas spaces and tabs make submit do nothing at all.
TEST_F(WatchAppPickerModelTest, TextThatIsBlankAfterTrimmingPicksNothingButStillCloses) {
    auto model = make(true);
    filters.setFilter(BundleFilter{"com.example.Mail", "mail"});
    QSignalSpy finished(model.get(), &WatchAppPickerModel::taskFinished);
    model->setPresented(true);
    model->setQuery("\n");
    // Read before the submit, so that an equal value afterwards shows the submit did not count as
    // a pick.
    const auto gen = model->pickGen();
    model->submit();
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return applies == 1; }));
    EXPECT_EQ(model->pickGen(), gen);
    EXPECT_EQ(filters.filter(), (BundleFilter{"com.example.Mail", "mail"}));
    EXPECT_FALSE(model->presented());
    model->setQuery(" \t ");
    model->submit();
    EXPECT_EQ(applies, 1) << "blanks only: nothing happens";
}

// One arrangement of stored picks, running apps and query, with the identifiers expected in each
// of the two lists, in order.
struct ListCase {
    std::string name;
    bool persists;
    // The app being watched; nullopt means that all apps are.
    std::optional<std::string> current;
    std::vector<std::string> recent;
    std::vector<RunningApp> running;
    std::string query;
    std::vector<std::string> recentRows;
    std::vector<std::string> runningRows;
};

TEST_F(WatchAppPickerModelTest, RecentAndRunningRows) {
    const RunningApp jot{"com.example.jot", "Notes", "jot", std::nullopt};
    const RunningApp mail{"com.example.Mail", "Mail", "mail", std::nullopt};
    const RunningApp term{"org.term", "Terminal", "term", std::nullopt};
    // Recent rows match by identifier alone, running rows by name too. In the second case jot is
    // named "Notes" and would match "notes", but it is in the recent list and so is kept out of
    // the running rows. The current pick is the exception: it leaves the recent rows and is listed
    // as running, even when it is also stored as recent.
    const std::vector<ListCase> cases = {
        {"everything without a query",
         true,
         std::nullopt,
         {"com.example.Notes"},
         {mail, term},
         "",
         {"com.example.Notes"},
         {"com.example.Mail", "org.term"}},
        {"identifier match for recent, case ignored; a recent app is not running",
         true,
         std::nullopt,
         {"com.example.Notes", "com.example.jot"},
         {jot},
         "notes",
         {"com.example.Notes"},
         {}},
        {"a running app found by its name",
         true,
         std::nullopt,
         {"com.example.Notes"},
         {jot, term},
         " notes ",
         {"com.example.Notes"},
         {"com.example.jot"}},
        {"the current pick is never recent and is listed running",
         true,
         "com.example.Mail",
         {"com.example.Mail", "com.example.Notes"},
         {mail, term},
         "",
         {"com.example.Notes"},
         {"com.example.Mail", "org.term"}},
        {"remote: no recent rows; this computer's recent apps still kept off running",
         false,
         std::nullopt,
         {"org.term"},
         {mail, term},
         "",
         {},
         {"com.example.Mail"}},
        {"remote: the current pick is listed running",
         false,
         "org.term",
         {"org.term"},
         {mail, term},
         "",
         {},
         {"com.example.Mail", "org.term"}},
        {"process names are not searched", true, std::nullopt, {}, {mail, term}, "term", {}, {"org.term"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One FilterStore serves all the cases, so each overwrites both the recent list and the
        // filter before its own model is built; otherwise the pick of the case before would leak
        // in.
        filters.setRecentlyWatched(c.recent);
        filters.setFilter(c.current ? std::optional<BundleFilter>(BundleFilter{*c.current, std::nullopt})
                                    : std::nullopt);
        auto model = make(c.persists);
        model->setRunningApps(c.running);
        model->setQuery(c.query);
        EXPECT_EQ(model->recentMatches(), c.recentRows);
        EXPECT_EQ(ids(model->runningMatches()), c.runningRows);
    }
}

// Blanks around the text are trimmed before the test for a space, so "  com.example.app\t"
// qualifies while "my app.x" fails for its inner space and "example" for want of a dot.
TEST_F(WatchAppPickerModelTest, ATypedIdentifierHasADotAndNoSpace) {
    auto model = make(true);
    const std::vector<std::pair<std::string, bool>> cases = {
        {"com.example.app", true}, {"  com.example.app\t", true}, {"my app.x", false}, {"example", false}, {"", false}};
    for (const auto& [query, looks] : cases) {
        model->setQuery(query);
        EXPECT_EQ(model->queryLooksLikeBundleId(), looks) << query;
    }
    model->setQuery("  com.example.app\t");
    EXPECT_EQ(model->trimmedQuery(), "com.example.app");
}

TEST_F(WatchAppPickerModelTest, PicksAreSavedOnlyWhenThePickerPersists) {
    {
        // The local picker goes first to leave org.term saved and recent. The remote picker's
        // checks below need that state, to show that neither its pick nor its pickAll changes it.
        auto local = make(true);
        local->pickRunning({"org.term", "Terminal", "term", std::nullopt});
        EXPECT_EQ(filters.filter(), (BundleFilter{"org.term", "term"}));
        EXPECT_EQ(settings.text(FilterStore::bundleIdKey, ""), "org.term");
        EXPECT_EQ(filters.recentlyWatched(), std::vector<std::string>{"org.term"});
        EXPECT_EQ(applies, 1);
    }
    auto remote = make(false);
    remote->pickRunning({"com.remote.App", "Remote", std::nullopt, std::nullopt});
    EXPECT_EQ(filters.filter(), (BundleFilter{"com.remote.App", std::nullopt}));
    EXPECT_EQ(settings.text(FilterStore::bundleIdKey, ""), "org.term") << "unchanged";
    EXPECT_EQ(filters.recentlyWatched(), std::vector<std::string>{"org.term"});
    remote->pickAll();
    EXPECT_EQ(filters.filter(), std::nullopt);
    EXPECT_EQ(settings.text(FilterStore::bundleIdKey, ""), "org.term") << "the remote picker removes nothing";
}

TEST_F(WatchAppPickerModelTest, AllAppsRemovesTheSavedPickButKeepsTheRecentList) {
    auto model = make(true);
    model->setPresented(true);
    model->pickRunning({"org.term", "Terminal", "term", std::nullopt});
    // The first pick closed the picker, so it is opened again to show that pickAll closes it by
    // itself. The two picks together make the two applies expected at the end.
    model->setPresented(true);
    model->setQuery("x");
    model->pickAll();
    EXPECT_EQ(filters.filter(), std::nullopt);
    EXPECT_FALSE(settings.contains(FilterStore::bundleIdKey));
    EXPECT_EQ(filters.recentlyWatched(), std::vector<std::string>{"org.term"});
    EXPECT_EQ(model->query(), "");
    EXPECT_FALSE(model->presented());
    EXPECT_EQ(applies, 2);
}

TEST_F(WatchAppPickerModelTest, RunningAppsAreFetchedOnEachOpening) {
    running = {{"org.term", "Terminal", "term", std::nullopt}};
    auto model = make(true);
    QSignalSpy finished(model.get(), &WatchAppPickerModel::taskFinished);
    // Building the model must not fetch; only opening does.
    EXPECT_EQ(fetches, 0);
    model->setPresented(true);
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return finished.count() == 1; }));
    EXPECT_EQ(model->runningApps(), running);
    model->setPresented(false);
    EXPECT_EQ(fetches, 1) << "closing fetches nothing";
    // An emptied list makes the second fetch visible: had the model kept its first answer,
    // Terminal would still be there.
    running.clear();
    model->setPresented(true);
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return finished.count() == 2; }));
    EXPECT_TRUE(model->runningApps().empty());
}

// A name is looked up among the running apps first, then in the catalogue, and falls back to the
// identifier. For com.example.Notes that gives "Notes Deluxe" until a running app called "Notes"
// is set; com.gone.App, unknown to both, shows as itself.
TEST_F(WatchAppPickerModelTest, NamesAndInstalledLocations) {
    filters.setRecentlyWatched({"com.example.Notes", "com.gone.App"});
    auto model = make(true);
    EXPECT_EQ(model->installedApps(),
              (std::map<std::string, std::filesystem::path>{{"com.example.Notes", "/apps/com.example.Notes.desktop"}}));
    EXPECT_EQ(model->displayName("com.example.Notes"), "Notes Deluxe");
    EXPECT_EQ(model->displayName("com.gone.App"), "com.gone.App");
    model->setRunningApps({{"com.example.Notes", "Notes", "notes", std::nullopt}});
    EXPECT_EQ(model->displayName("com.example.Notes"), "Notes") << "a running app's name first";
    // Created only now, so that it counts the change of filter and nothing from the setup above.
    QSignalSpy installed(model.get(), &WatchAppPickerModel::installedAppsChanged);
    filters.setFilter(BundleFilter{"com.example.Mail", "mail"});
    EXPECT_EQ(installed.count(), 1) << "the current pick is tracked too";
    EXPECT_TRUE(model->installedApps().contains("com.example.Mail"));
}

// Misses have to be remembered like hits: com.missing.App is requested three times but reaches the
// catalogue once.
TEST_F(WatchAppPickerModelTest, IconCacheAsksTheCatalogueOncePerIdentifierOrLocation) {
    IconCache icons(catalog);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(icons.icon("com.example.Mail", std::nullopt).has_value());
        EXPECT_FALSE(icons.icon("com.missing.App", std::nullopt).has_value());
        EXPECT_FALSE(icons.icon(std::filesystem::path("/apps/com.example.Notes.desktop")).isNull());
    }
    const auto asked = catalog.asked();
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "com.example.Mail"), 1);
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "com.missing.App"), 1);
    EXPECT_EQ(catalog.iconsAsked().size(), 2U) << "Mail's location once, Notes' once";
}

TEST_F(WatchAppPickerModelTest, CatalogueIconsDecodeOnlyAsSmallPngs) {
    const std::string small = png(32);
    const std::string large = png(700, true);
    // Guards the premise: if the noisy image came out under the limit, its refusal below could not
    // be put down to size.
    ASSERT_GT(large.size(), IconCache::pngLimit);
    EXPECT_TRUE(IconCache::decodePng(small).has_value());
    EXPECT_FALSE(IconCache::decodePng(large).has_value()) << "over 1 MiB";
    EXPECT_FALSE(IconCache::decodePng("not an image").has_value());
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImage(8, 8, QImage::Format_RGB32).save(&buffer, "JPEG");
    EXPECT_FALSE(IconCache::decodePng(jpeg.toStdString()).has_value()) << "PNG only";

    auto model = make(false);
    // Only Mail is in the fixture's catalogue, so it alone has an icon to fall back on when the
    // sent bytes are unusable. The two remote apps depend entirely on their bytes.
    model->setRunningApps({{"com.example.Mail", "Mail", std::nullopt, std::string("garbage")},
                           {"com.remote.Only", "Remote", std::nullopt, large},
                           {"com.remote.Good", "Good", std::nullopt, small}});
    IconCache icons(catalog);
    EXPECT_TRUE(model->icon("com.example.Mail", icons).has_value()) << "bad bytes: this computer's app's icon";
    EXPECT_FALSE(model->icon("com.remote.Only", icons).has_value()) << "too large and not installed: none";
    EXPECT_TRUE(model->icon("com.remote.Good", icons).has_value());
}

}  // namespace

}  // namespace watch_app_picker_model_test
