# Writes FILE's SHA-256 beside it as FILE.sha256, the digest the application
# checks the helper against before it starts it.
file(SHA256 "${FILE}" _digest)
file(WRITE "${FILE}.sha256" "${_digest}\n")
