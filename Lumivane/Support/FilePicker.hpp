#pragma once
// The seam for the open panel: the user picks files or a directory.
#include <optional>
#include <string>
#include <vector>

class QWidget;

class FilePicker {
public:
    struct Request {
        std::string title;
        /// Pick directories instead of files (a saved journal folder is a directory).
        bool directories = false;
        bool multiple = false;
        /// Name filters such as "Log files (*.dlt *.logcat)"; empty for any file.
        std::vector<std::string> filters;
        std::string startDirectory;
        /// Folder name endings, such as ".logarchive", of folders that are picked as one file:
        /// opening such a folder in a file panel chooses it instead of entering it.
        std::vector<std::string> packageSuffixes;
        /// Folders picked as one file whatever their names (a folder of journal files); none: by name only.
        bool (*packageFolder)(const std::string& path) = nullptr;
    };

    /// The dialog's size when it opens: the Name, Size, Type and Date Modified columns whole beside
    /// the list of places, within a 1024×640 screen (Qt's own 632×412 cuts the last two).
    static constexpr int dialogWidth = 900;
    static constexpr int dialogHeight = 540;

    virtual ~FilePicker() = default;
    /// The chosen paths, or no value when the user cancelled.
    virtual std::optional<std::vector<std::string>> pick(QWidget* parent, const Request& request) = 0;

    /// True when the last name of `path` ends in one of the request's package suffixes, ignoring
    /// case, with a name before it (".logarchive" alone is no archive), or `packageFolder` takes it.
    static bool isPackage(const Request& request, const std::string& path);

    /// The desktop's file dialog (QFileDialog); Qt's own dialog when the request names packages.
    static FilePicker& system();
};
