/*
 * Hashes a byte string with OpenSSL's one-shot EVP_Digest and spells the digest in hex; a failed
 * call throws instead of returning text.
 */
#include "sha256.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace testing_support {

std::string sha256_hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("EVP_Digest failed");
    }
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int k = 0; k < length; ++k) {
        // High nibble first: byte 0x0A becomes 0a.
        text += hex[digest[k] >> 4];
        text += hex[digest[k] & 0xF];
    }
    return text;
}

} // namespace testing_support
