#pragma once
// A picker that answers what the test set up (no value: the user cancelled) and keeps the requests.
// Like the real panel it cannot hand back a folder the request does not let it choose: a file
// panel returns a folder only when the folder is one of the request's packages.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Support/FilePicker.hpp"

class FakeFilePicker final : public FilePicker {
public:
    std::optional<std::vector<std::string>> pick(QWidget*, const Request& request) override {
        requests.push_back(request);
        if (answer && !request.directories)
            for (const auto& path : *answer) {
                std::error_code error;
                if (std::filesystem::is_directory(path, error) && !isPackage(request, path)) return std::nullopt;
            }
        return answer;
    }

    std::optional<std::vector<std::string>> answer;
    std::vector<Request> requests;
};
