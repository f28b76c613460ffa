// A video file decoded by FFmpeg's libraries, frame by frame.
#pragma once

#include "video/recording.hpp"

namespace diagonal {

// Only codecs FFmpeg flags lossless and not lossy, in an RGB or pal8 pixel
// format, are read: any other frame would differ from the renderer's by the
// codec's own error, and no verdict could tell the two apart.
std::unique_ptr<Recording> open_video_file(const std::string& path, const RecordingRequest& request,
                                           std::string& error);

} // namespace diagonal
