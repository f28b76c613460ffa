/*
 * Turns a path into a Recording that yields shots one by one. A folder is listed once, when
 * opened, and its sorted names then set the frame order; each file is read only when next reaches
 * it. A regular file goes to open_video_file instead. Failures come back as a null pointer or
 * false, with the reason in error.
 */
#include "video/recording.hpp"

#include "video/video_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <vector>

namespace diagonal {

namespace {

// A folder's frames, read one at a time as bakediff reads a shot.
class FrameFolder : public Recording {
  public:
    FrameFolder(std::string dir, std::vector<std::string> names, const RecordingRequest& request)
        : dir_(std::move(dir)), names_(std::move(names)), request_(request) {}

    // False means either the end or a failure: error is cleared first, so it is empty at the end.
    // The index moves on before the read, so a call after a failed frame goes to the following
    // one.
    bool next(Shot& shot, std::string& error) override {
        error.clear();
        if (at_ == names_.size()) {
            return false;
        }
        const std::string path = dir_ + "/" + names_[at_++];
        shot = Shot{};
        if (!read_shot(path, request_.form, request_.size_given, request_.width, request_.height,
                       shot, error)) {
            return false;
        }
        return true;
    }
    std::string describe() const override {
        return std::string("a folder of ") +
               (request_.form == Form::png ? "PNGs" : form_label(request_.form));
    }
    std::uint64_t expected_frames() const override { return names_.size(); }

  private:
    static std::string form_label(Form form) {
        return form == Form::linear ? "linear frames" : "planar frames";
    }
    std::string dir_;
    std::vector<std::string> names_;
    RecordingRequest request_;
    std::size_t at_ = 0;
};

bool list_folder(const std::string& dir, std::vector<std::string>& names, std::string& error) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) {
        error = dir + ": " + std::strerror(errno);
        return false;
    }
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // must be zero before each call; the stat below may set it.
    errno = 0;
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') {
            continue;
        }
        struct stat st {};
        const std::string path = dir + "/" + e->d_name;
        // stat follows links, so a link to a regular file counts as a frame; an entry that cannot
        // be examined is passed over silently.
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            names.emplace_back(e->d_name);
        }
        errno = 0;
    }
    // Saved before closedir, which may change errno.
    const int read_errno = errno;
    ::closedir(d);
    if (read_errno != 0) {
        error = dir + ": " + std::strerror(read_errno);
        return false;
    }
    if (names.empty()) {
        error = dir + ": a folder without frames";
        return false;
    }
    // Byte order, not numeric: "f10.png" comes before "f2.png", so numbered frames need leading
    // zeros.
    std::sort(names.begin(), names.end());
    return true;
}

} // namespace

// The two factors are independent: 3840 x 1080 for a request of 1920 x 1080 gives 2 and 1 and is
// accepted. A given size must not be zero, as it divides.
bool fit_view(Shot& shot, const RecordingRequest& request, std::string& error) {
    if (!request.size_given || (shot.width == request.width && shot.height == request.height)) {
        return true;
    }
    const std::uint32_t kx = shot.width / request.width;
    const std::uint32_t ky = shot.height / request.height;
    if (shot.width % request.width != 0 || shot.height % request.height != 0 || kx < 1 || kx > 8 ||
        ky < 1 || ky > 8) {
        error = std::to_string(shot.width) + " x " + std::to_string(shot.height) +
                " pixels is no view of " + std::to_string(request.width) + " x " +
                std::to_string(request.height) + " scaled by whole numbers from 1 to 8";
        return false;
    }
    shot = unscale_shot(shot, kx, ky);
    return true;
}

std::unique_ptr<Recording> open_recording(const std::string& path, const RecordingRequest& request,
                                          std::string& error) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        error = path + ": " + std::strerror(errno);
        return nullptr;
    }
    if (S_ISDIR(st.st_mode)) {
        std::vector<std::string> names;
        if (!list_folder(path, names, error)) {
            return nullptr;
        }
        return std::make_unique<FrameFolder>(path, std::move(names), request);
    }
    if (!S_ISREG(st.st_mode)) {
        error = path + ": not a regular file or a folder";
        return nullptr;
    }
    return open_video_file(path, request, error);
}

} // namespace diagonal
