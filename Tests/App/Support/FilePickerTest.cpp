// The desktop picker's dialog, driven through its widgets in a folder holding a package folder
// (a.logarchive/), a journal folder of another name, a file (b.dlt), a plain folder (plain/) and
// a folder holding a journal folder (Downloads/): opening a package chooses it, any other folder
// is entered, a file is chosen as before; and the dialog opens with its columns whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <QHeaderView>
#include <QTreeView>

#include "TestSupport/AppTestSupport.hpp"
#include "Sources/SourceRegistry.hpp"
#include "Support/FilePicker.hpp"
#include "Support/TestSupport.hpp"

namespace file_picker_test {

namespace {

using Paths = std::optional<std::vector<std::string>>;

std::string cleaned(const std::string& path) { return QDir::cleanPath(QString::fromStdString(path)).toStdString(); }

class FilePickerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir.file("a.logarchive"));
        TestSupport::writeFile(dir.file("a.logarchive/system.journal"), "x");
        // A copy of /var/log/journal: its machine's folder of journal files one level down.
        std::filesystem::create_directories(dir.file("journal-copy/0123456789abcdef0123456789abcdef"));
        TestSupport::writeFile(dir.file("journal-copy/0123456789abcdef0123456789abcdef/system.journal"), "x");
        // ~/Downloads with a journal folder in it: no journal itself, so it is entered.
        std::filesystem::create_directories(dir.file("Downloads/server-journal"));
        TestSupport::writeFile(dir.file("Downloads/server-journal/system.journal"), "x");
        std::filesystem::create_directories(dir.file("plain"));
        TestSupport::writeFile(dir.file("b.dlt"), "x");
    }

    /// What the system picker answers when `drive` works its dialog once it is shown. A dialog
    /// the drive leaves open is noted (with the folder it shows) and cancelled.
    Paths pick(const FilePicker::Request& request, const std::function<void(QFileDialog&)>& drive) {
        leftOpenIn.reset();
        bool driven = false;
        QTimer::singleShot(0, qApp, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            driven = true;
            drive(*dialog);
            if (!dialog->isVisible()) return;
            leftOpenIn = dialog->directory().absolutePath().toStdString();
            dialog->reject();
        });
        auto picked = FilePicker::system().pick(nullptr, request);
        EXPECT_TRUE(driven) << "no file dialog was shown";
        return picked;
    }

    /// The list's row of `name` made current, as a click would.
    static QListView& selectInList(QFileDialog& dialog, const std::string& path) {
        auto* list = dialog.findChild<QListView*>("listView");
        EXPECT_NE(list, nullptr);
        auto* model = qobject_cast<QFileSystemModel*>(list->model());
        EXPECT_NE(model, nullptr);
        const QModelIndex index = model->index(QString::fromStdString(path));
        EXPECT_TRUE(index.isValid()) << path;
        list->setCurrentIndex(index);
        return *list;
    }

    static void clickOpen(QFileDialog& dialog) {
        auto* buttons = dialog.findChild<QDialogButtonBox*>("buttonBox");
        ASSERT_NE(buttons, nullptr);
        QPushButton* open = buttons->button(QDialogButtonBox::Open);
        ASSERT_NE(open, nullptr);
        ASSERT_TRUE(open->isEnabled());
        QTest::mouseClick(open, Qt::LeftButton);
    }

    FilePicker::Request request() const {
        auto made = SourceRegistry::openFileRequest();
        made.startDirectory = dir.path();
        return made;
    }

    TestSupport::TempDir dir;
    std::optional<std::string> leftOpenIn;
};

TEST_F(FilePickerTest, OpeningAPackageFolderChoosesItAndOtherFoldersAreEntered) {
    const std::string archive = dir.file("a.logarchive");
    const std::string dlt = dir.file("b.dlt");
    struct Case {
        const char* name;
        std::function<void(QFileDialog&)> drive;
        Paths picked;
        std::optional<std::string> enteredFolder;
    };
    const auto enterInList = [](const std::string& path) {
        return [path](QFileDialog& dialog) { QTest::keyClick(&selectInList(dialog, path), Qt::Key_Return); };
    };
    const Case cases[] = {
        {"the package opened in the list (Enter or double-click)",
         enterInList(archive),
         std::vector<std::string>{archive},
         {}},
        {"the package selected and the Open button",
         [&](QFileDialog& dialog) {
             selectInList(dialog, archive);
             clickOpen(dialog);
         },
         std::vector<std::string>{archive},
         {}},
        {"the package's name typed and the Open button",
         [](QFileDialog& dialog) {
             auto* name = dialog.findChild<QLineEdit*>("fileNameEdit");
             ASSERT_NE(name, nullptr);
             name->setText("a.logarchive");
             clickOpen(dialog);
         },
         std::vector<std::string>{archive},
         {}},
        {"a journal folder of any name opened in the list",
         enterInList(dir.file("journal-copy")),
         std::vector<std::string>{dir.file("journal-copy")},
         {}},
        {"a plain folder opened in the list", enterInList(dir.file("plain")), std::nullopt, dir.file("plain")},
        {"a folder holding a journal folder opened in the list", enterInList(dir.file("Downloads")), std::nullopt,
         dir.file("Downloads")},
        {"a plain folder selected and the Open button",
         [&](QFileDialog& dialog) {
             selectInList(dialog, dir.file("plain"));
             clickOpen(dialog);
         },
         std::nullopt, dir.file("plain")},
        {"a file opened in the list", enterInList(dlt), std::vector<std::string>{dlt}, {}},
        {"a file selected and the Open button",
         [&](QFileDialog& dialog) {
             selectInList(dialog, dlt);
             clickOpen(dialog);
         },
         std::vector<std::string>{dlt},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Paths picked = pick(request(), c.drive);
        EXPECT_EQ(picked.has_value(), c.picked.has_value());
        if (picked && c.picked) {
            ASSERT_EQ(picked->size(), 1u);
            EXPECT_EQ(cleaned(picked->front()), cleaned(c.picked->front()));
        }
        EXPECT_EQ(leftOpenIn.has_value(), c.enteredFolder.has_value());
        if (leftOpenIn && c.enteredFolder) {
            EXPECT_EQ(*leftOpenIn, cleaned(*c.enteredFolder));
        }
    }
}

// Qt's own size, 632×412, cut the Size and Date Modified columns of the detail view: the dialog
// opens with every column as wide as its title and a date need, and fits a 1024×640 screen.
TEST_F(FilePickerTest, TheDialogOpensWithItsColumnsWholeOnASmallScreen) {
    TestSupport::writeFile(dir.file("a rather long name of a capture, as phones save them, 2026-12-25.logcat"), "x");
    pick(request(), [&](QFileDialog& dialog) {
        dialog.setViewMode(QFileDialog::Detail);
        auto* files = dialog.findChild<QFileSystemModel*>();
        ASSERT_NE(files, nullptr);
        // The folder is listed off the GUI thread; its dates come with it.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return files->rowCount(files->index(dialog.directory().absolutePath())) >= 5; }));
        QTest::qWait(50);
        EXPECT_LE(dialog.width(), 1024);
        EXPECT_LE(dialog.height(), 640);
        auto* tree = dialog.findChild<QTreeView*>("treeView");
        ASSERT_NE(tree, nullptr);
        ASSERT_TRUE(tree->isVisible());
        const QHeaderView* header = tree->header();
        int right = 0;
        for (int section = 1; section < header->count(); ++section) {
            if (header->isSectionHidden(section)) continue;
            SCOPED_TRACE(header->model()->headerData(section, Qt::Horizontal).toString().toStdString());
            EXPECT_GE(header->sectionSize(section), header->sectionSizeHint(section)) << "its title is cut";
            right = std::max(right, header->sectionViewportPosition(section) + header->sectionSize(section));
        }
        EXPECT_LE(right, tree->viewport()->width()) << "a column lies past the view's right edge";
        EXPECT_GE(header->sectionSize(0), 240) << "the names keep room";
        AppTestSupport::saveScreenshot(dialog, "open-dialog");
    });
}

TEST_F(FilePickerTest, AChosenPackageIsNotWhereTheNextPanelStarts) {
    auto first = request();
    pick(first, [&](QFileDialog& dialog) {
        QTest::keyClick(&selectInList(dialog, dir.file("a.logarchive")), Qt::Key_Return);
    });
    // A panel without a start folder opens where the last one was.
    auto next = request();
    next.startDirectory.clear();
    pick(next, [](QFileDialog&) {});
    ASSERT_TRUE(leftOpenIn.has_value());
    EXPECT_EQ(*leftOpenIn, cleaned(dir.path()));
}

TEST_F(FilePickerTest, WithoutPackagesAnArchiveFolderIsJustAFolder) {
    auto plain = request();
    plain.packageSuffixes.clear();
    plain.packageFolder = nullptr;
    const Paths picked = pick(plain, [&](QFileDialog& dialog) {
        QTest::keyClick(&selectInList(dialog, dir.file("a.logarchive")), Qt::Key_Return);
    });
    EXPECT_FALSE(picked.has_value());
    ASSERT_TRUE(leftOpenIn.has_value());
    EXPECT_EQ(*leftOpenIn, cleaned(dir.file("a.logarchive")));
}

TEST_F(FilePickerTest, APackageIsNamedByItsEndingInAnyCase) {
    FilePicker::Request request;
    request.packageSuffixes = {".logarchive"};
    const struct {
        const char* path;
        bool package;
    } cases[] = {
        {"/logs/a.logarchive", true},        {"/logs/Boot.LOGARCHIVE/", true}, {"a.logarchive", true},
        {"/logs/.logarchive", false},        {"/logs/a.logarchive/x", false},  {"/logs/a.logarchive.txt", false},
        {"/logs.logarchive/capture", false}, {"/logs/a.dlt", false},
    };
    for (const auto& c : cases) EXPECT_EQ(FilePicker::isPackage(request, c.path), c.package) << c.path;
    EXPECT_FALSE(FilePicker::isPackage(FilePicker::Request{}, "/logs/a.logarchive")) << "a request without packages";
}

}  // namespace

}  // namespace file_picker_test
