#include "Support/FilePicker.hpp"

#include <memory>

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QStringList>
#include <QTreeView>

namespace {

// A file dialog that chooses a package folder when the user opens it. The desktop's native
// dialogs cannot be told about packages, so this is always Qt's own dialog.
class PackageDialog final : public QFileDialog {
public:
    PackageDialog(QWidget* parent, const FilePicker::Request& request)
        : QFileDialog(parent, QString::fromStdString(request.title), QString::fromStdString(request.startDirectory)),
          request_(request) {
        setOption(QFileDialog::DontUseNativeDialog);
        // A double-click or Enter in the list enters the folder before anyone can look at it;
        // step back out so the next panel starts beside the package, not inside it.
        connect(this, &QFileDialog::directoryEntered, this, [this](const QString& path) {
            if (!chosen_.isEmpty() || !isPackageFolder(path)) return;
            chosen_ = QDir::cleanPath(path);
            setDirectory(QFileInfo(chosen_).absolutePath());
            done(QDialog::Accepted);
        });
    }

    /// The package folder the user opened, or empty when the dialog's own selection stands.
    QString chosen() const { return chosen_; }

    void accept() override {
        // The Open button and Enter with a package folder selected (or its name typed).
        const QStringList files = selectedFiles();
        if (chosen_.isEmpty() && files.size() == 1 && isPackageFolder(files.front())) {
            chosen_ = QDir::cleanPath(files.front());
            QDialog::accept();
            return;
        }
        QFileDialog::accept();
    }

private:
    bool isPackageFolder(const QString& path) const {
        return FilePicker::isPackage(request_, path.toStdString()) && QFileInfo(path).isDir();
    }

    FilePicker::Request request_;
    QString chosen_;
};

class DialogPicker final : public FilePicker {
public:
    std::optional<std::vector<std::string>> pick(QWidget* parent, const Request& request) override {
        const bool packages = !request.directories && (!request.packageSuffixes.empty() || request.packageFolder);
        std::unique_ptr<QFileDialog> dialog;
        if (packages) dialog = std::make_unique<PackageDialog>(parent, request);
        else
            dialog = std::make_unique<QFileDialog>(parent, QString::fromStdString(request.title),
                                                   QString::fromStdString(request.startDirectory));
        dialog->resize(dialogWidth, dialogHeight);
        // Qt's own dialog gives its detail view's columns fixed widths that cut a date: the names
        // take the room left once size, kind and date show whole.
        if (auto* tree = dialog->findChild<QTreeView*>(QStringLiteral("treeView"))) {
            QHeaderView* header = tree->header();
            header->setStretchLastSection(false);
            for (int section = 0; section < header->count(); ++section)
                header->setSectionResizeMode(section,
                                             section == 0 ? QHeaderView::Stretch : QHeaderView::ResizeToContents);
        }
        if (request.directories) {
            dialog->setFileMode(QFileDialog::Directory);
            dialog->setOption(QFileDialog::ShowDirsOnly);
        } else {
            dialog->setFileMode(request.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        }
        QStringList filters;
        for (const auto& filter : request.filters) filters << QString::fromStdString(filter);
        if (!filters.isEmpty()) dialog->setNameFilters(filters);
        if (dialog->exec() != QDialog::Accepted) return std::nullopt;
        if (packages) {
            const QString chosen = static_cast<PackageDialog&>(*dialog).chosen();
            if (!chosen.isEmpty()) return std::vector<std::string>{chosen.toStdString()};
        }
        std::vector<std::string> paths;
        for (const auto& file : dialog->selectedFiles()) paths.push_back(file.toStdString());
        return paths;
    }
};

}  // namespace

bool FilePicker::isPackage(const Request& request, const std::string& path) {
    if (request.packageFolder && request.packageFolder(path)) return true;
    QString name = QString::fromStdString(path);
    while (name.size() > 1 && name.endsWith(u'/')) name.chop(1);
    name = name.mid(name.lastIndexOf(u'/') + 1);
    for (const auto& suffix : request.packageSuffixes) {
        const QString ending = QString::fromStdString(suffix);
        if (!ending.isEmpty() && name.size() > ending.size() && name.endsWith(ending, Qt::CaseInsensitive)) return true;
    }
    return false;
}

FilePicker& FilePicker::system() {
    static DialogPicker picker;
    return picker;
}
