#pragma once

#include "tl_app/document_channel.h"

#include <QUrl>

#include <functional>
#include <memory>

class QWidget;

namespace tl {
class AppState;
class AuthService;
class Clock;
} // namespace tl
namespace tl::cloud {
class CloudStoreRestClient;
struct CloudConfig;
} // namespace tl::cloud

namespace tl::app {

// Bill splitting's cloud half as the application puts it in the state: the
// user's split name and, when the cloud names its documents and functions,
// the share and claim services over them. Takes invite links from the launch
// arguments and the host's "openUrl"; a link that is no invite is refused
// with a sentence and never stored. Puts its services back out of the state
// when it goes.
class SplitSharingParts final : public document::SplitInviteCapture {
public:
    struct Options {
        AppState &state;
        Clock &clock;
        AuthService *auth = nullptr;
        const cloud::CloudConfig *config = nullptr;
        cloud::CloudStoreRestClient *store = nullptr;
        // Where a refused link's sentence is shown; none: only logged.
        std::function<QWidget *()> window = nullptr;
    };
    explicit SplitSharingParts(Options options);
    ~SplitSharingParts() override;

    [[nodiscard]] QCoro::Task<bool> captureFromUri(const QUrl &uri) override;
    void bumpCaptureEpoch() override;
    // The first app-scheme link among the launch arguments: kept, and the
    // splits page told. Nothing else is done with the arguments here.
    void captureLaunchArguments(const QStringList &arguments);

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};

} // namespace tl::app
