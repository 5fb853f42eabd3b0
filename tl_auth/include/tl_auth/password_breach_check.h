#pragma once

#include "tl_core/time/clock.h"
#include "tl_net/endpoint.h"
#include "tl_net/http_client.h"
#include "tl_secrets/secret_bytes.h"

#include <QByteArrayView>
#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>

namespace tl::auth {

// Whether a password is in a public corpus of breached passwords. Advisory:
// it never fails, and a service that cannot be asked answers "not breached".
class PasswordBreachCheck {
public:
    virtual ~PasswordBreachCheck() = default;
    [[nodiscard]] virtual QCoro::Task<bool> isBreached(const SecretBytes &passwordUtf8) = 0;
};

inline constexpr std::chrono::milliseconds kBreachCheckTimeout {5'000};

// The range query: only the first five hex digits of the password's SHA-1
// leave the machine; the rest is compared here. The client and the clock
// must outlive every call.
class RangePasswordBreachCheck final : public PasswordBreachCheck {
public:
    RangePasswordBreachCheck(net::Endpoint service, net::HttpClient &http, Clock &clock);
    [[nodiscard]] QCoro::Task<bool> isBreached(const SecretBytes &passwordUtf8) override;

private:
    net::Endpoint m_service;
    net::HttpClient *m_http;
    Clock *m_clock;
};

// The 40 upper-case hex digits of the SHA-1 of bytes, in guarded memory.
[[nodiscard]] SecretBytes sha1Hex(std::span<const unsigned char> bytes);
// Whether a range answer lists the 35-digit suffix with a count above zero;
// the padding entries (count 0) never match.
[[nodiscard]] bool rangeAnswerLists(QByteArrayView answer, std::span<const unsigned char> suffix);

} // namespace tl::auth
