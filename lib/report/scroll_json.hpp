// bakescroll --json: the scroll's verdict as one JSON document under
// docs/schema/scroll-1.schema.json; each frame that shows no step carries
// bakediff's verdict of it, as bakediff --json writes it.
#pragma once

#include "report/scroll_text.hpp"
#include "scroll/motion.hpp"

#include <string>

namespace diagonal {

// 2: a torn frame's no_step, the rows of its bands of no step.
inline constexpr int scroll_json_version = 2;

std::string scroll_json(const ScrollHeading& heading, const ScrollVerdict& verdict);

} // namespace diagonal
