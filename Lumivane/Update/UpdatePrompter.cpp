/*
 * Shows update results as message boxes that do not block the caller: each method of
 * DesktopPrompter builds a box with makeBox, adds its buttons and returns right after show(). The
 * user's answer therefore arrives later, through the event loop, and only an offer has an answer
 * that triggers anything. The wording comes from static functions of UpdatePrompter, which another
 * implementation can use too.
 */
#include "Update/UpdatePrompter.hpp"

#include <QMessageBox>
#include <QPushButton>

namespace {

// The box has no parent and is not owned by the caller; it deletes itself when closed. A caller
// must therefore show it and must not keep the pointer after that.
QMessageBox* makeBox(QMessageBox::Icon icon, const std::string& title, const std::string& text) {
    auto* box = new QMessageBox(icon, QString::fromStdString(title), QString::fromStdString(text));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName("update-dialog");
    return box;
}

class DesktopPrompter final : public UpdatePrompter {
public:
    void offerUpdate(const std::string& productName, const UpdateFeed::Item& item,
                     std::function<void()> download) override {
        auto* box = makeBox(QMessageBox::Information, offerTitle(productName, item), offerText(productName, item));
        auto* downloadButton = box->addButton("Download…", QMessageBox::AcceptRole);
        box->addButton("Remind Me Later", QMessageBox::RejectRole);
        box->setDefaultButton(downloadButton);
        // The callback moves into the connection because the box outlives this call. It runs on a
        // click of this button only, so whatever it captures must still be valid then; "Remind Me
        // Later" just closes the box.
        QObject::connect(downloadButton, &QPushButton::clicked, box, [download = std::move(download)] { download(); });
        box->show();
    }
    void tellUpToDate(const std::string& productName, const std::string& displayVersion) override {
        auto* box = makeBox(QMessageBox::Information, upToDateTitle, upToDateText(productName, displayVersion));
        box->addButton(QMessageBox::Ok);
        box->show();
    }
    void tellFailure(const std::string& reason) override {
        auto* box = makeBox(QMessageBox::Warning, failureTitle, failureText(reason));
        box->addButton(QMessageBox::Ok);
        box->show();
    }
};

}  // namespace

// The prompter is created at the first call and shared by later ones; callers get a reference and
// do not own it.
UpdatePrompter& UpdatePrompter::system() {
    static DesktopPrompter prompter;
    return prompter;
}

std::string UpdatePrompter::offerTitle(const std::string& productName, const UpdateFeed::Item&) {
    return "A new version of " + productName + " is available!";
}

std::string UpdatePrompter::offerText(const std::string& productName, const UpdateFeed::Item& item) {
    return productName + " " + item.displayVersion +
           " is available. Download it from its page and install it the way you installed this one.";
}

std::string UpdatePrompter::upToDateText(const std::string& productName, const std::string& displayVersion) {
    return productName + " " + displayVersion + " is currently the newest version available.";
}

std::string UpdatePrompter::failureText(const std::string& reason) {
    return "An error occurred while checking for updates: " + reason;
}
