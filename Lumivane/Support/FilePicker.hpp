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
    };

    virtual ~FilePicker() = default;
    /// The chosen paths, or no value when the user cancelled.
    virtual std::optional<std::vector<std::string>> pick(QWidget* parent, const Request& request) = 0;

    /// The desktop's file dialog (QFileDialog).
    static FilePicker& system();
};
