#pragma once

#include "tl_core/enums.h"
#include "tl_core/failure.h"
#include "tl_secrets/secret_bytes.h"

#include <QString>

#include <optional>

namespace tl {

// The longest password, in code points after normalisation.
inline constexpr int maxPasswordCodePoints = 1024;

class EmptyPasswordFailure : public Failure {
public:
    EmptyPasswordFailure();
    // "EmptyPasswordFailure: password must not be empty"
    [[nodiscard]] QString toString() const;
};

class UnpairedSurrogatePasswordFailure : public Failure {
public:
    UnpairedSurrogatePasswordFailure();
    [[nodiscard]] QString toString() const;
};

class PasswordTooLongFailure : public Failure {
public:
    explicit PasswordTooLongFailure(int codePoints);
    [[nodiscard]] int codePoints() const noexcept { return m_codePoints; }
    // "PasswordTooLongFailure: 1025 code points (max 1024)"
    [[nodiscard]] QString toString() const;

private:
    int m_codePoints;
};

// Why a new password is refused when it is set.
enum class PasswordSetTimeRefusal { unassignedCodePoint };

template<> struct CodedEnum<PasswordSetTimeRefusal> {
    using E = PasswordSetTimeRefusal;
    static constexpr std::string_view name = "PasswordSetTimeRefusal";
    static constexpr std::array<CodedValue<E>, 1> values {{
        {E::unassignedCodePoint, "unassignedCodePoint", 0},
    }};
};

// The bytes of a document password: space separators made plain spaces, NFC,
// UTF-8. Throws one of the three exceptions above.
[[nodiscard]] SecretBytes passwordBytes(const QString &password);

// Code points after the same normalisation; 0 for the empty text.
[[nodiscard]] int normalizedPasswordLength(const QString &password);

// A refusal when the password holds a code point that Unicode leaves
// unassigned; surrogates and private use pass.
[[nodiscard]] std::optional<PasswordSetTimeRefusal> passwordSetTimeRefusal(const QString &password);

// Whether typing the password again might give other bytes: normalisation
// changes it, or it holds outer white space, or invisible or control
// characters.
[[nodiscard]] bool passwordMightRoundTripDifferently(const QString &password);

} // namespace tl
