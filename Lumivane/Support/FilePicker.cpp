#include "Support/FilePicker.hpp"

#include <QFileDialog>
#include <QStringList>

namespace {

class DialogPicker final : public FilePicker {
public:
    std::optional<std::vector<std::string>> pick(QWidget* parent, const Request& request) override {
        QFileDialog dialog(parent, QString::fromStdString(request.title), QString::fromStdString(request.startDirectory));
        if (request.directories) {
            dialog.setFileMode(QFileDialog::Directory);
            dialog.setOption(QFileDialog::ShowDirsOnly);
        } else {
            dialog.setFileMode(request.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        }
        QStringList filters;
        for (const auto& filter : request.filters) filters << QString::fromStdString(filter);
        if (!filters.isEmpty()) dialog.setNameFilters(filters);
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        std::vector<std::string> paths;
        for (const auto& file : dialog.selectedFiles()) paths.push_back(file.toStdString());
        return paths;
    }
};

}  // namespace

FilePicker& FilePicker::system() {
    static DialogPicker picker;
    return picker;
}
