#pragma once
// The update mechanism's dialogs, a seam so that suites see what would be shown without a
// window waiting for a click.
#include <functional>
#include <string>

#include "Update/UpdateFeed.hpp"

class QWidget;

class UpdatePrompter {
public:
    virtual ~UpdatePrompter() = default;
    /// Offers `item`; `download` runs when the user picks "Download…".
    virtual void offerUpdate(const std::string& productName, const UpdateFeed::Item& item,
                             std::function<void()> download) = 0;
    /// Tells the user that `displayVersion` is the newest there is.
    virtual void tellUpToDate(const std::string& productName, const std::string& displayVersion) = 0;
    /// Tells the user why the check failed.
    virtual void tellFailure(const std::string& reason) = 0;

    /// Non-modal message boxes on the desktop, deleted when closed.
    static UpdatePrompter& system();

    /// The texts of the dialogs, for those who build them.
    static std::string offerTitle(const std::string& productName, const UpdateFeed::Item& item);
    static std::string offerText(const std::string& productName, const UpdateFeed::Item& item);
    static constexpr const char* upToDateTitle = "You're up to date!";
    static std::string upToDateText(const std::string& productName, const std::string& displayVersion);
    static constexpr const char* failureTitle = "Update Error!";
    static std::string failureText(const std::string& reason);
};
