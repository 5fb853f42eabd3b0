/*
 * Sets up a throwaway app environment in a temporary folder: a started document manager, and an
 * app state built on first request. Both wait for the work they start, so callers get them ready
 * to use.
 */
#include "tl_samples/picture_world.h"

#include "tl_document/document_database.h"

#include "picture_tool.h"

#include <QDir>

namespace tl::gallery {

namespace {

// A free function, so the constructor can call it while members are still being set up; the folder
// exists before its path is handed on.
QString supportOf(const QTemporaryDir &dir)
{
    const QString support = QDir(dir.path()).filePath(QStringLiteral("Tillora"));
    QDir().mkpath(support);
    return support;
}

} // namespace

PictureWorld::PictureWorld(PictureWorldOptions options)
    : m_clock(std::move(options.now))
    , m_backups(supportOf(m_dir), m_dir.path(), m_clock)
    , m_machine(m_dir.path())
    , m_lock(options.probe ? *options.probe : m_systemProbe, m_machine, m_clock)
    , m_recents(document::recentsFilePath(m_dir.path()), m_writer)
{
    // The manager receives plain pointers to members, which must outlive it.
    m_manager = std::make_unique<document::DocumentManager>(document::DocumentManagerOptions {
        .clock = &m_clock,
        .backups = &m_backups,
        .homePath = homePath(),
        .lock = &m_lock,
        .recents = options.keepRecents ? &m_recents : nullptr,
        .sodium = options.sodium,
    });
    m_manager->start();
    finish(m_manager->bootFinished());
}

PictureWorld::~PictureWorld()
{
    // The state points at the manager, so it goes first.
    m_state.reset();
    finish(m_manager->dispose());
}

QString PictureWorld::support() const
{
    return QDir(m_dir.path()).filePath(QStringLiteral("Tillora"));
}

QString PictureWorld::homePath() const
{
    return QDir(support()).filePath(QStringLiteral("tillora.db"));
}

QString PictureWorld::file(const QString &name) const
{
    return QDir(m_dir.path()).filePath(name);
}

AppState &PictureWorld::state()
{
    // Later calls return the same state; the first returns once a database is open.
    if (!m_state) {
        m_state = std::make_unique<AppState>(AppStateOverrides {
            .supportBase = m_dir.path(), .sessions = m_manager.get(), .userPreferences = &m_preferences});
        spinUntil([&] { return m_state->document().database().value() != nullptr; });
    }
    return *m_state;
}

} // namespace tl::gallery
