// Text put into the XML and HTML documents the view programs write.
#pragma once

#include <cstddef>
#include <string>

namespace diagonal {

// The length (1 to 4) of the valid UTF-8 sequence starting at text[i], or 0
// when none does: no overlong form, surrogate or code point past U+10FFFF.
std::size_t utf8_length(const std::string& text, std::size_t i);

// The text with every byte that is not part of a valid UTF-8 sequence
// replaced by '?': a renderer's message may hold any bytes.
std::string valid_utf8(const std::string& text);

// Valid UTF-8 with the five characters XML and HTML give meaning to as
// entities, control characters other than the newline as blanks (XML 1.0
// allows none of them but tab and CR), and U+FFFE and U+FFFF, which XML 1.0
// forbids, as '?': fit for an attribute or element text.
std::string markup_escaped(const std::string& text);

} // namespace diagonal
