#pragma once

#include <QByteArray>
#include <QWidget>

#include <optional>
#include <vector>

namespace tl::design {

// The modules of one QR symbol, row by row; true is dark. No quiet zone.
struct QrModules {
    int width = 0;
    std::vector<bool> dark;
    [[nodiscard]] bool at(int x, int y) const
    {
        return dark[std::size_t(y) * std::size_t(width) + std::size_t(x)];
    }
};

// The symbol of UTF-8 bytes at error correction M, in the smallest version
// that holds them; none when they do not fit.
[[nodiscard]] std::optional<QrModules> encodeQr(const QByteArray &utf8);

// A QR code drawn as square modules on a white field with a quiet zone of
// 4 modules, as large as the widget allows. Modules are whole device
// pixels at any device pixel ratio, so readers see sharp edges. It keeps
// only the encoded modules, never the payload, which may carry a secret.
// The payload is encoded once per setPayload. UI thread.
class QrCode : public QWidget {
    Q_OBJECT
public:
    // `side`: the widget's fixed side in logical pixels.
    explicit QrCode(int side, QWidget *parent = nullptr);

    // `accessibleName` says what the code is for ("QR code for ..."); it
    // never holds the payload. An empty or too long payload draws nothing.
    void setPayload(const QString &payload, const QString &accessibleName);
    void clear();
    [[nodiscard]] bool hasCode() const noexcept { return m_modules.has_value(); }

    static constexpr int kQuietZone = 4;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::optional<QrModules> m_modules;
};

} // namespace tl::design
