/*
 * Takes the place of the real dialogs in tests: each request is appended to a vector in call order
 * and no window is drawn.
 */
#pragma once
// Dialogs that are only counted: what would have been shown, and the offer's download action.
#include <functional>
#include <string>
#include <vector>

#include "Update/UpdatePrompter.hpp"

class FakeUpdatePrompter final : public UpdatePrompter {
public:
    void offerUpdate(const std::string&, const UpdateFeed::Item& item, std::function<void()> download) override {
        offers.push_back(item);
        // Only the latest offer's action is kept, and it does not run here: a test calls it to
        // play the button press.
        lastDownload = std::move(download);
    }
    void tellUpToDate(const std::string&, const std::string& displayVersion) override {
        upToDate.push_back(displayVersion);
    }
    void tellFailure(const std::string& reason) override { failures.push_back(reason); }

    size_t dialogs() const { return offers.size() + upToDate.size() + failures.size(); }

    std::vector<UpdateFeed::Item> offers;
    std::vector<std::string> upToDate;
    std::vector<std::string> failures;
    std::function<void()> lastDownload;
};
