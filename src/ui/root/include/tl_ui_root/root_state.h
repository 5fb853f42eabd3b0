#pragma once

#include "tl_design/theme.h"
#include "tl_ui_shell/menu_model.h"

#include <QObject>
#include <QString>

#include <optional>
#include <vector>

namespace tl::ui {

// The cells the root screen reads: the open document's name and path, whether
// the welcome page stands in for it, the two launch covers, the theme choice
// and the recent documents. UI thread; lives as long as the application.
class RootState : public QObject {
    Q_OBJECT
public:
    explicit RootState(QObject *parent = nullptr)
        : QObject(parent)
    {
    }

    struct Document {
        QString name = QStringLiteral("Tillora");
        std::optional<QString> path = std::nullopt;
        bool showWelcome = false;
        bool operator==(const Document &) const = default;
    };
    struct Theme {
        QString presetId = QStringLiteral("slate_teal");
        design::ThemeMode mode = design::ThemeMode::system;
        bool colorblind = false;
        bool operator==(const Theme &) const = default;
    };

    [[nodiscard]] const Document &document() const { return m_document; }
    void setDocument(const Document &document);
    [[nodiscard]] bool launchCoverUp() const { return m_launchCover; }
    void setLaunchCoverUp(bool up);
    [[nodiscard]] bool launchFileCoverUp() const { return m_launchFileCover; }
    void setLaunchFileCoverUp(bool up);
    [[nodiscard]] const Theme &theme() const { return m_theme; }
    void setTheme(const Theme &theme);
    [[nodiscard]] const std::vector<RecentEntry> &recentDocuments() const { return m_recent; }
    void setRecentDocuments(std::vector<RecentEntry> recent);

Q_SIGNALS:
    void documentChanged();
    void coversChanged();
    void themeChanged();
    void recentDocumentsChanged();

private:
    Document m_document;
    bool m_launchCover = false;
    bool m_launchFileCover = false;
    Theme m_theme;
    std::vector<RecentEntry> m_recent;
};

} // namespace tl::ui
