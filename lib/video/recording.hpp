// Reading a recording frame by frame: a video file decoded by FFmpeg's
// libraries, or a folder of numbered frames. Frames come one at a time, so
// memory stays a frame or two whatever the recording's length.
#pragma once

#include "frame/render.hpp"
#include "shot/shot.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace diagonal {

// How the frames are read: the form of a folder's raw frames, and the view
// size, of which a larger frame must be a whole multiple (a scaled shot).
struct RecordingRequest {
    Form form = Form::png;
    bool size_given = false;
    std::uint32_t width = 320, height = 200;
};

class Recording {
  public:
    virtual ~Recording() = default;
    // The next frame as a shot of the view (a scaled frame unscaled, as
    // bakediff reads a scaled PNG). False at the end (error empty) or on
    // trouble (error set, naming the recording).
    virtual bool next(Shot& shot, std::string& error) = 0;
    // What the frames are: "zmbv, rgb565le, 640 x 480" or "a folder of PNGs".
    virtual std::string describe() const = 0;
    // How many frames there are when known beforehand; 0: unknown.
    virtual std::uint64_t expected_frames() const { return 0; }
};

// Opens path: a folder of frames (every regular file not starting with ".",
// in name order) or a video file. Null with error set, naming path, when it
// cannot be read, or when its codec is lossy or its pixel format is not RGB
// or pal8.
std::unique_ptr<Recording> open_recording(const std::string& path, const RecordingRequest& request,
                                          std::string& error);

// A shot of view width x height from a frame of any size: the frame itself,
// or a whole multiple of 1 to 8 each way unscaled. False with error (the
// sizes) otherwise.
bool fit_view(Shot& shot, const RecordingRequest& request, std::string& error);

} // namespace diagonal
