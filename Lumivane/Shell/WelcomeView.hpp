#pragma once
// The home screen a main window shows before it captures anything: the product's name and
// tagline; a column with the product's Start cards and the recent files; a column with the
// instances list and two Learn links. A thin widget over WelcomeModel, which it owns; it shows
// the AI tool setup help as a window-modal sheet while the model says so.
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include "Shell/WelcomeModel.hpp"

class ClampedLabel;
class Clipboard;
class InstanceList;
class QLabel;
class QPushButton;
class QVBoxLayout;
class SetupHelpDialog;
class UrlOpener;

/// A borderless button drawn as a rounded rectangle of the text colour, stronger while the
/// pointer is over it, ringed in the highlight while it has the focus; Return or Space chooses
/// it. Its labels are its children and let clicks through to it.
class HomeButton : public QAbstractButton {
    Q_OBJECT
public:
    bool hovering() const { return hovering_; }
    /// The fill's opacity now.
    double fillOpacity() const { return hovering_ ? hoverOpacity_ : restOpacity_; }

protected:
    HomeButton(double restOpacity, double hoverOpacity, qreal radius, bool outlined, QWidget* parent);
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
    /// Labels that let the pointer through, so the whole button answers.
    static QLabel* passThrough(QLabel* label);

private:
    double restOpacity_;
    double hoverOpacity_;
    qreal radius_;
    bool outlined_;
    bool hovering_ = false;
};

/// A Start card: its symbol, title and subtitle across the column, in an outlined rounded card.
class StartCard : public HomeButton {
    Q_OBJECT
public:
    StartCard(const HomeCard& card, QWidget* parent = nullptr);
    const HomeCard& card() const { return card_; }
    static constexpr double restFill = 0.04;
    static constexpr double hoverFill = 0.09;

private:
    HomeCard card_;
};

/// A recent file: its kind's symbol, its name and its folder (cut in the middle to one line).
class RecentRow : public HomeButton {
    Q_OBJECT
public:
    RecentRow(const std::string& path, QWidget* parent = nullptr);
    const std::string& path() const { return path_; }
    ClampedLabel& folderLabel() const { return *folder_; }
    static constexpr double hoverFill = 0.06;

private:
    std::string path_;
    ClampedLabel* folder_ = nullptr;
};

/// A Learn link: its symbol, title and detail; a click opens its address.
class DocLinkRow : public HomeButton {
    Q_OBJECT
public:
    DocLinkRow(const WelcomeModel::LearnLink& link, QUrl url, UrlOpener& opener, QWidget* parent = nullptr);
    const QUrl& url() const { return url_; }

private:
    QUrl url_;
};

class WelcomeView : public QWidget {
    Q_OBJECT
public:
    /// What the home screen uses besides the window's values.
    struct Services {
        /// The instances list's setup; its open handler is the window's `onOpenInstance`.
        InstanceListModel::Setup instances;
        Clipboard& clipboard;
        UrlOpener& opener;
        /// The MCP tool's path, for the setup help's snippets.
        std::string toolPath;
    };

    WelcomeView(WelcomeModel::Setup setup, Services services, QWidget* parent = nullptr);

    WelcomeModel& model() const { return *model_; }

    QLabel& nameLabel() const { return *name_; }
    QLabel& taglineLabel() const { return *tagline_; }
    const std::vector<StartCard*>& cards() const { return cards_; }
    const std::vector<RecentRow*>& recentRows() const { return recentRows_; }
    QPushButton& clearButton() const { return *clear_; }
    QLabel& noRecentsLabel() const { return *noRecents_; }
    InstanceList& instanceList() const { return *instances_; }
    /// The Learn links; none in a build without the maker's website.
    const std::vector<DocLinkRow*>& learnRows() const { return learnRows_; }
    QWidget& leftColumn() const { return *left_; }
    QWidget& rightColumn() const { return *right_; }
    /// The setup help while it shows.
    SetupHelpDialog* setupHelp() const { return setupHelp_; }

    static constexpr int columnMaxWidth = 460;
    static constexpr int rightColumnMinWidth = 280;

protected:
    void changeEvent(QEvent* event) override;

private:
    void showRecents();
    /// Every text and symbol in its tone of the current palette.
    void showColours();
    void showSetupHelp();

    WelcomeModel* model_ = nullptr;
    Clipboard& clipboard_;
    UrlOpener& opener_;
    std::string toolPath_;
    QLabel* name_ = nullptr;
    QLabel* tagline_ = nullptr;
    std::vector<StartCard*> cards_;
    QWidget* left_ = nullptr;
    QWidget* right_ = nullptr;
    QVBoxLayout* recentsLayout_ = nullptr;
    std::vector<RecentRow*> recentRows_;
    QPushButton* clear_ = nullptr;
    QLabel* noRecents_ = nullptr;
    InstanceList* instances_ = nullptr;
    std::vector<DocLinkRow*> learnRows_;
    QPointer<SetupHelpDialog> setupHelp_;
};
