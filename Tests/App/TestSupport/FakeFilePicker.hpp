#pragma once
// A picker that answers what the test set up (no value: the user cancelled) and keeps the requests.
#include <optional>
#include <string>
#include <vector>

#include "Support/FilePicker.hpp"

class FakeFilePicker final : public FilePicker {
public:
    std::optional<std::vector<std::string>> pick(QWidget*, const Request& request) override {
        requests.push_back(request);
        return answer;
    }

    std::optional<std::vector<std::string>> answer;
    std::vector<Request> requests;
};
