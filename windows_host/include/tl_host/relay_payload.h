#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <optional>
#include <string>
#include <vector>

namespace tl::host {

// Command-line arguments as the host passes them on: UTF-8, program path left out.
using ArgumentList = std::vector<std::string>;

// The tag every relay message carries; others are answered and ignored.
inline constexpr quint64 kRelayTag = 0x71D00001;
// Largest payload a receiver reads: far above any real command line.
inline constexpr qsizetype kMaxRelayPayload = 4 * 1024 * 1024;

// Each argument as UTF-16 (little-endian, no byte-order mark) followed by one
// NUL unit; nothing else. No arguments give no bytes.
[[nodiscard]] QByteArray buildRelayPayload(const ArgumentList &arguments);

// The arguments of a received payload: pieces between NUL units, empty pieces
// skipped, a last piece without NUL kept, each converted by its own length;
// a piece that does not convert without loss is left out.
// nullopt for a message to refuse: another tag, an odd number of bytes, or
// more than kMaxRelayPayload bytes.
[[nodiscard]] std::optional<ArgumentList> parseRelayedArguments(quint64 tag, const QByteArray &payload);

} // namespace tl::host
