#pragma once

// Map tiles for the trip map: a tile's z/x/y in, its image (or nothing) out.

#include <QImage>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace tl::ui {

struct TileKey {
    int z = 0;
    int x = 0;
    int y = 0;
    friend bool operator==(const TileKey &, const TileKey &) = default;
};

// Delivers on the UI thread, later than the call: the tile, or a null image
// when there is none. Cancelling (the returned call) stops the delivery.
class TileLoader {
public:
    using Cancel = std::function<void()>;
    virtual ~TileLoader();
    virtual Cancel load(TileKey key, std::function<void(const QImage &)> done) = 0;
};

// No tiles at all: the map draws its grey ground.
class NoTileLoader final : public TileLoader {
public:
    Cancel load(TileKey key, std::function<void(const QImage &)> done) override;
};

// Reads {folder}/{z}/{x}/{y}.png; the numbers are the tile's own, so a name
// never leaves the folder.
class FolderTileLoader final : public TileLoader {
public:
    explicit FolderTileLoader(QString folder);
    Cancel load(TileKey key, std::function<void(const QImage &)> done) override;

private:
    QString m_folder;
};

// Asks a tile service for {host}/{z}/{x}/{y}.png. The host must be https,
// or http on a loopback address; any other host (and an empty one) makes no
// request. Keeps the last tiles it got in memory.
class NetworkTileLoader final : public TileLoader {
public:
    explicit NetworkTileLoader(QUrl host);
    ~NetworkTileLoader() override;
    Cancel load(TileKey key, std::function<void(const QImage &)> done) override;

    // Whether requests go out to `host` at all.
    [[nodiscard]] static bool acceptsHost(const QUrl &host);
    [[nodiscard]] static QByteArray userAgent();

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// The loader a setting names: a tile host, else a folder of tiles, else none.
[[nodiscard]] std::shared_ptr<TileLoader> tileLoaderFor(const QString &host, const QString &folder);

} // namespace tl::ui
