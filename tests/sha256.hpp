// SHA-256 of a byte string, so a test can pin a whole file in 64 hex digits.
#pragma once

#include <string>

namespace testing_support {

// Lower-case hex digest of bytes.
std::string sha256_hex(const std::string& bytes);

} // namespace testing_support
