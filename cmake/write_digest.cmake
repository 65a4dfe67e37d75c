# Writes the SHA-256 digest of INPUT, in hex, to OUTPUT.
file(SHA256 "${INPUT}" digest)
file(WRITE "${OUTPUT}" "${digest}\n")
