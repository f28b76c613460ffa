// The gallery's motion faults: for each, a recording made from the sound
// frames with that one mistake, judged by bakescroll's judge, and its
// timeline as bakescroll -o draws it (each column widened for the page).
#pragma once

#include "dataset/dataset.hpp"
#include "system/commit.hpp"

#include <memory>
#include <string>
#include <vector>

namespace diagonal {

struct MotionGallery {
    std::vector<Output> outputs;                   // OUT_DIR/motion/NAME.png
    std::string section;                           // the table for docs/faults/README.md
    std::vector<std::shared_ptr<const void>> keep; // what the outputs draw from
};

// False with error when a fault's recording is not named as that fault.
bool motion_gallery(const DataSet& data, const std::string& out, MotionGallery& gallery,
                    std::string& error);

} // namespace diagonal
