/*
 * Decodes the video stream of a file with FFmpeg and turns each decoded frame into a Shot.
 * open_video_file hands out a VideoFile only once open() has succeeded, because next() relies on
 * the contexts that open() sets up. next() asks the decoder for a frame and feeds it packets until
 * one comes out. A frame in one of the listed 16-bit formats then goes through take_16_bit_frame,
 * which fits it to the view itself; other frames go through take_frame and then fit_view. Colour
 * tables and pixel buffers belong to the object and are reused from frame to frame, so calls to
 * next() must not overlap.
 */
#include "video/video_file.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>
#include <vector>

namespace diagonal {

namespace {

// FFmpeg writes a generic text for a code it does not know, so the result of av_strerror needs no
// check.
std::string av_message(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// The colours of one frame numbered as they first occur: open addressing
// over RGB keys, cleared by the slots a frame used, so a frame costs its
// pixels and not the table.
class ColourIds {
  public:
    // The id of key, a new one when it is new; false past 65536 colours.
    std::uint32_t id(std::uint32_t key, std::vector<std::uint32_t>& colours) {
        // The top 18 bits of the 32-bit product pick the slot: key 1 starts at slot 162013, key 0
        // at slot 0.
        std::size_t h = (key * 2654435761u) >> (32 - bits);
        // Linear probing ends only at the key or at a free slot, so the table must never fill.
        // take_frame stops numbering at the 65537th colour, which leaves about three quarters of
        // the 262144 slots free.
        while (slots_[h].key != empty && slots_[h].key != key) {
            h = (h + 1) & (size - 1);
        }
        if (slots_[h].key == empty) {
            // The id is the colour's index in the caller's list, so that list must be empty for
            // the first key after clear() and grow only here.
            slots_[h] = {key, static_cast<std::uint32_t>(colours.size())};
            used_.push_back(h);
            colours.push_back(key);
        }
        return slots_[h].id;
    }
    // Ids are left stale, since a slot's id is read only when its key matches and is rewritten
    // when the slot is taken again. All used slots must go together: freeing just some would cut
    // probe chains.
    void clear() {
        for (const std::size_t h : used_) {
            slots_[h].key = empty;
        }
        used_.clear();
    }

  private:
    struct Slot {
        std::uint32_t key = empty;
        std::uint32_t id = 0;
    };
    // Marks a free slot, so no real key may have this value.
    static constexpr std::uint32_t empty = 0xFFFFFFFF;
    static constexpr int bits = 18; // four slots a colour of a 65536-colour frame
    static constexpr std::size_t size = std::size_t{1} << bits;
    std::vector<Slot> slots_ = std::vector<Slot>(size);
    std::vector<std::size_t> used_;
};

// Owns the five FFmpeg objects behind its raw pointers from the moment open() makes them until the
// destructor runs.
class VideoFile : public Recording {
  public:
    VideoFile(std::string path, const RecordingRequest& request)
        : path_(std::move(path)), request_(request) {}
    // Each of these calls accepts a null pointer, so an object whose open() stopped halfway is
    // released correctly too.
    ~VideoFile() override {
        sws_freeContext(sws_);
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&codec_);
        avformat_close_input(&format_);
    }
    // A copy would hold the same FFmpeg pointers and free them a second time.
    VideoFile(const VideoFile&) = delete;
    VideoFile& operator=(const VideoFile&) = delete;

    // Goes from container to stream to codec to decoder, and returns at the first failure with
    // error set. Whatever was made by then stays in the members for the destructor.
    bool open(std::string& error) {
        // FFmpeg's own log would write to standard error, which holds only
        // the progress line; its errors come back as codes and are told.
        av_log_set_level(AV_LOG_QUIET);
        int rc = avformat_open_input(&format_, path_.c_str(), nullptr, nullptr);
        if (rc < 0) {
            error = path_ + ": " + av_message(rc);
            return false;
        }
        // Some containers do not state all codec parameters in their header, so FFmpeg reads ahead
        // here to find them. The packets it reads are kept and still come out of av_read_frame
        // later.
        if ((rc = avformat_find_stream_info(format_, nullptr)) < 0) {
            error = path_ + ": " + av_message(rc);
            return false;
        }
        const AVCodec* decoder = nullptr;
        // With -1 for both the wanted and the related stream, the choice is FFmpeg's. Packets of
        // the other streams are dropped in feed().
        stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
        if (stream_ < 0) {
            error = path_ + ": no video stream";
            return false;
        }
        const AVCodecParameters* par = format_->streams[stream_]->codecpar;
        const AVCodecDescriptor* d = avcodec_descriptor_get(par->codec_id);
        const char* codec_name = d != nullptr ? d->name : "an unknown codec";
        const char* pix = av_get_pix_fmt_name(static_cast<AVPixelFormat>(par->format));
        codec_label_ = codec_name;
        format_label_ = pix != nullptr ? pix : "an unknown pixel format";
        // Both flags are tested because some codecs, JPEG 2000 for one, have a lossless and a
        // lossy mode and carry both. The codec alone then does not tell whether the pixels are
        // exact.
        if (d == nullptr || (d->props & AV_CODEC_PROP_LOSSLESS) == 0 ||
            (d->props & AV_CODEC_PROP_LOSSY) != 0) {
            error = path_ + ": " + codec_label_ + ", " + format_label_ +
                    ": not a lossless codec, so its frames cannot be judged pixel by pixel";
            return false;
        }
        if (decoder == nullptr) {
            error = path_ + ": " + codec_label_ + ": this FFmpeg has no decoder for it";
            return false;
        }
        codec_ = avcodec_alloc_context3(decoder);
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        if (codec_ == nullptr || frame_ == nullptr || packet_ == nullptr) {
            error = path_ + ": out of memory";
            return false;
        }
        // The decoder needs the stream's parameters, such as size and extra data, before it is
        // opened, so the copy comes first.
        if ((rc = avcodec_parameters_to_context(codec_, par)) < 0 ||
            (rc = avcodec_open2(codec_, decoder, nullptr)) < 0) {
            error = path_ + ": " + codec_label_ + ": " + av_message(rc);
            return false;
        }
        // The format may still be unknown before a frame has been decoded. It is then let through
        // here and checked on the first frame, where last_format_ differs from the frame's format.
        if (par->format != AV_PIX_FMT_NONE && !pixel_format_ok(par->format, error)) {
            return false;
        }
        // Used by describe() only; the frames are read by the size each one carries.
        width_ = static_cast<std::uint32_t>(par->width);
        height_ = static_cast<std::uint32_t>(par->height);
        const AVStream* s = format_->streams[stream_];
        // This is the container's own count, 0 when it has none. It does not limit next(), which
        // runs until the decoder reports the end.
        frames_ = s->nb_frames > 0 ? static_cast<std::uint64_t>(s->nb_frames) : 0;
        return true;
    }

    // Loops between draining and feeding because packets and frames need not pair up: a decoder
    // may want several packets before its first frame, or give several frames for one.
    bool next(Shot& shot, std::string& error) override {
        error.clear();
        for (;;) {
            const int rc = avcodec_receive_frame(codec_, frame_);
            if (rc == 0) {
                // The 16-bit path compares blocks and scales in one pass, so only the other path
                // calls fit_view afterwards.
                const bool ok = sixteen_bits(frame_->format)
                                    ? take_16_bit_frame(shot, error)
                                    : take_frame(shot, error) && fit_view(shot, request_, error);
                av_frame_unref(frame_);
                // Errors from pixel_format_ok already start with the path and are left alone.
                // Those from the conversion or the size check gain the path and the frame's
                // number, counted from 1 because decoded_ is raised before the checks.
                if (!ok && error.rfind(path_, 0) != 0) {
                    error = path_ + ": frame " + std::to_string(decoded_) + ": " + error;
                }
                return ok;
            }
            // error was emptied on entry, which is how the caller tells the end from trouble.
            if (rc == AVERROR_EOF) {
                return false;
            }
            // EAGAIN means only that the decoder wants more input, so it alone leads on to feed().
            if (rc != AVERROR(EAGAIN)) {
                error = path_ + ": " + av_message(rc);
                return false;
            }
            if (!feed(error)) {
                return false;
            }
        }
    }

    std::string describe() const override {
        return codec_label_ + ", " + format_label_ + ", " + std::to_string(width_) + " x " +
               std::to_string(height_);
    }
    std::uint64_t expected_frames() const override { return frames_; }

  private:
    // Also sets format_label_, on success as well as failure, so describe() and later messages
    // name the format that was checked last.
    bool pixel_format_ok(int format, std::string& error) {
        const AVPixFmtDescriptor* pd = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
        const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(format));
        format_label_ = name != nullptr ? name : "an unknown pixel format";
        const bool pal8 = format == AV_PIX_FMT_PAL8;
        // pal8 is named separately because FFmpeg does not flag it as RGB. Float and Bayer formats
        // do carry the RGB flag and have to be excluded by their own.
        if (pal8 || (pd != nullptr && (pd->flags & AV_PIX_FMT_FLAG_RGB) != 0 &&
                     (pd->flags & (AV_PIX_FMT_FLAG_FLOAT | AV_PIX_FMT_FLAG_BAYER)) == 0)) {
            return true;
        }
        error = path_ + ": " + codec_label_ + ", " + format_label_ +
                ": not an RGB or pal8 pixel format, so its colours are not the renderer's";
        return false;
    }

    // Hands the decoder the next packet of the stream, or the end.
    bool feed(std::string& error) {
        for (;;) {
            int rc = av_read_frame(format_, packet_);
            if (rc == AVERROR_EOF) {
                // A null packet, sent once, tells the decoder that no more input comes. It then
                // gives out the frames it still holds, and after them AVERROR_EOF.
                if (!flushed_) {
                    flushed_ = true;
                    avcodec_send_packet(codec_, nullptr);
                }
                // True although nothing was read: next() goes back to the decoder, which reports
                // the end itself once it is drained.
                return true;
            }
            if (rc < 0) {
                error = path_ + ": " + av_message(rc);
                return false;
            }
            // A packet holds a reference to its data, so it is released before the next read even
            // when it is skipped.
            if (packet_->stream_index != stream_) {
                av_packet_unref(packet_);
                continue;
            }
            rc = avcodec_send_packet(codec_, packet_);
            // The decoder keeps its own reference to what it needs, so the packet can be released
            // whether or not it was accepted.
            av_packet_unref(packet_);
            if (rc < 0 && rc != AVERROR(EAGAIN)) {
                error = path_ + ": frame " + std::to_string(decoded_) + ": " + av_message(rc);
                return false;
            }
            return true;
        }
    }

    // These formats hold a pixel in one 16-bit value, so pixels can be compared as integers and a
    // table of 65536 entries covers every value.
    static bool sixteen_bits(int format) {
        switch (format) {
        case AV_PIX_FMT_RGB565LE:
        case AV_PIX_FMT_RGB565BE:
        case AV_PIX_FMT_BGR565LE:
        case AV_PIX_FMT_BGR565BE:
        case AV_PIX_FMT_RGB555LE:
        case AV_PIX_FMT_RGB555BE:
        case AV_PIX_FMT_BGR555LE:
        case AV_PIX_FMT_BGR555BE:
            return true;
        default:
            return false;
        }
    }

    // The colour of each 16-bit value of the format, as FFmpeg's own
    // conversion to RGB24 widens it: every value converted once.
    bool widen_table(int format, std::string& error) {
        // The table depends on the format alone, so it is built for the first 16-bit frame and
        // again only if the format changes.
        if (table_format_ == format) {
            return true;
        }
        std::vector<std::uint16_t> all(65536);
        for (std::size_t k = 0; k < all.size(); ++k) {
            all[k] = static_cast<std::uint16_t>(k);
        }
        // Stored as the format stores them: big-endian formats byte-swapped.
        const AVPixFmtDescriptor* pd = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
        Bytes raw(2 * all.size());
        const bool big = pd != nullptr && (pd->flags & AV_PIX_FMT_FLAG_BE) != 0;
        for (std::size_t k = 0; k < all.size(); ++k) {
            raw[2 * k] = static_cast<std::uint8_t>(big ? k >> 8 : k & 0xFF);
            raw[2 * k + 1] = static_cast<std::uint8_t>(big ? k & 0xFF : k >> 8);
        }
        // A picture of 256 x 256 has exactly 65536 pixels, one for each value. Source and target
        // sizes are equal and sampling is by point, so no pixel blends with its neighbours.
        SwsContext* sws =
            sws_getContext(256, 256, static_cast<AVPixelFormat>(format), 256, 256, AV_PIX_FMT_RGB24,
                           SWS_POINT | SWS_BITEXACT | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
        if (sws == nullptr) {
            error = format_label_ + ": cannot be converted to RGB";
            return false;
        }
        Bytes rgb(3 * all.size());
        const std::uint8_t* in[4] = {raw.data(), nullptr, nullptr, nullptr};
        // Bytes a row without padding: 256 pixels of 2 bytes are 512, and 256 of 3 bytes are 768.
        const int in_stride[4] = {512, 0, 0, 0};
        std::uint8_t* out[4] = {rgb.data(), nullptr, nullptr, nullptr};
        const int out_stride[4] = {768, 0, 0, 0};
        const int rows = sws_scale(sws, in, in_stride, 0, 256, out, out_stride);
        sws_freeContext(sws);
        if (rows != 256) {
            error = format_label_ + ": the conversion to RGB failed";
            return false;
        }
        widened_.resize(all.size());
        for (std::size_t k = 0; k < all.size(); ++k) {
            widened_[k] = rgb_key(&rgb[3 * k]);
        }
        // Set last, so that after a failed conversion the next call builds the table again instead
        // of using an unfinished one.
        table_format_ = format;
        return true;
    }

    // A 16-bit frame straight into a shot of the view: each kx x ky block
    // compared as 16-bit values, and only its first pixel's colour numbered,
    // since a whole 640 x 480 frame a 60th of a second apart is most of the
    // time a scroll takes.
    bool take_16_bit_frame(Shot& shot, std::string& error) {
        ++decoded_;
        if (frame_->format != last_format_) {
            if (!pixel_format_ok(frame_->format, error)) {
                return false;
            }
            last_format_ = frame_->format;
        }
        if (!widen_table(frame_->format, error)) {
            return false;
        }
        const auto w = static_cast<std::uint32_t>(frame_->width);
        const auto h = static_cast<std::uint32_t>(frame_->height);
        std::uint32_t kx = 1;
        std::uint32_t ky = 1;
        // Without a given size the factors stay 1 and the frame is its own view. With one, neither
        // request size may be 0, as both are divisors. A 640 x 400 frame for a 320 x 200 view
        // gives kx = 2 and ky = 2; a 480 x 400 one is refused, since 480 % 320 is 160.
        if (request_.size_given && (w != request_.width || h != request_.height)) {
            kx = w / request_.width;
            ky = h / request_.height;
            if (w % request_.width != 0 || h % request_.height != 0 || kx < 1 || kx > 8 || ky < 1 ||
                ky > 8) {
                error = std::to_string(w) + " x " + std::to_string(h) + " pixels is no view of " +
                        std::to_string(request_.width) + " x " + std::to_string(request_.height) +
                        " scaled by whole numbers from 1 to 8";
                return false;
            }
        }
        const std::uint32_t vw = w / kx;
        const std::uint32_t vh = h / ky;
        const std::size_t n = std::size_t{vw} * vh;
        // The shot may still hold the previous frame, so what that frame left must be reset here.
        // A field that this method does not set keeps its old value.
        shot.width = vw;
        shot.height = vh;
        shot.kind = ShotKind::colour;
        shot.plte = false;
        shot.kx = kx;
        shot.ky = ky;
        shot.mixed_blocks = 0;
        shot.mixed.clear();
        shot.wide.clear();
        shot.colours.clear();
        shot.counts.clear();
        values_.resize(n);
        // Native 16-bit values are compared as they are stored.
        const int stride = frame_->linesize[0];
        const std::uint8_t* base = frame_->data[0];
        // Marks block i as holding more than one value. The map is made at the first such block,
        // so an empty map means an evenly scaled frame, and a block is counted once however many
        // of its pixels differ.
        const auto mark = [&](std::size_t i) {
            if (shot.mixed.empty()) {
                shot.mixed.assign(n, 0);
            }
            shot.mixed_blocks += shot.mixed[i] == 0 ? 1 : 0;
            shot.mixed[i] = 1;
        };
        // Leaves out the padding that a stride may add, since those bytes are no pixels and could
        // make equal rows compare unequal.
        const std::size_t row_bytes = 2 * std::size_t{w};
        for (std::uint32_t v = 0; v < vh; ++v) {
            // The first of the ky frame rows that make up view row v: with ky = 2, view row 3
            // starts at frame row 6.
            const std::uint8_t* top = base + std::size_t{v} * ky * stride;
            std::uint16_t* out = &values_[std::size_t{v} * vw];
            if (kx == 2) {
                // A doubled pixel is a 32-bit word of two equal halves.
                for (std::uint32_t u = 0; u < vw; ++u) {
                    std::uint16_t pair[2];
                    // Copied instead of read through a cast pointer, which would break the
                    // aliasing and alignment rules.
                    std::memcpy(pair, top + 4 * std::size_t{u}, 4);
                    out[u] = pair[0];
                    if (pair[0] != pair[1]) {
                        mark(std::size_t{v} * vw + u);
                    }
                }
            } else {
                for (std::uint32_t u = 0; u < vw; ++u) {
                    // The block's top left pixel stands for the whole block; the others are only
                    // compared with it.
                    std::memcpy(&out[u], top + 2 * std::size_t{u} * kx, 2);
                    for (std::uint32_t x = 1; x < kx; ++x) {
                        std::uint16_t p = 0;
                        std::memcpy(&p, top + 2 * (std::size_t{u} * kx + x), 2);
                        if (p != out[u]) {
                            mark(std::size_t{v} * vw + u);
                        }
                    }
                }
            }
            // The block's other rows, whole rows at once where they repeat
            // its first.
            for (std::uint32_t y = 1; y < ky; ++y) {
                const std::uint8_t* row = top + std::size_t{y} * stride;
                if (std::memcmp(row, top, row_bytes) == 0) {
                    continue;
                }
                for (std::uint32_t u = 0; u < vw; ++u) {
                    // Starts at x = 0, unlike the first row's loop, because here even the leftmost
                    // pixel has not yet been compared with the block's value.
                    for (std::uint32_t x = 0; x < kx; ++x) {
                        std::uint16_t p = 0;
                        std::memcpy(&p, row + 2 * (std::size_t{u} * kx + x), 2);
                        if (p != out[u]) {
                            mark(std::size_t{v} * vw + u);
                        }
                    }
                }
            }
        }
        // Colour numbers by a table of every 16-bit value, stamped by frame
        // so that it is never cleared.
        if (id_of_.empty()) {
            id_of_.assign(65536, 0);
            stamp_of_.assign(65536, 0);
        }
        // Raised before use, so the first frame has stamp 1 and the zeroes of a fresh table count
        // as old.
        ++stamp_;
        // One byte a pixel while the frame has at most 256 colours, as a
        // decoded RGB PNG has; the count is left to the scaling's search.
        shot.pixels.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint16_t p = values_[i];
            if (stamp_of_[p] != stamp_) {
                stamp_of_[p] = stamp_;
                // There are at most 65536 distinct values, so the highest id is 65535 and fits 16
                // bits.
                id_of_[p] = static_cast<std::uint16_t>(shot.colours.size());
                shot.colours.push_back(widened_[p]);
            }
            // Ids past 255 lose their high byte here, which does no harm: the bytes are then
            // thrown away below and ids is filled instead.
            shot.pixels[i] = static_cast<std::uint8_t>(id_of_[p]);
        }
        shot.colour_count = shot.colours.size();
        shot.ids.clear();
        // The numbers in id_of_ still belong to this frame, so a second pass can look them up.
        // Either pixels or ids is left filled, not both.
        if (shot.colours.size() > 256) {
            shot.pixels.clear();
            shot.ids.resize(n);
            for (std::size_t i = 0; i < n; ++i) {
                shot.ids[i] = id_of_[values_[i]];
            }
        }
        return true;
    }

    // Makes a shot of the frame at its full size; next() then has fit_view reduce it to the view.
    bool take_frame(Shot& shot, std::string& error) {
        ++decoded_;
        if (frame_->format != last_format_) {
            if (!pixel_format_ok(frame_->format, error)) {
                return false;
            }
            last_format_ = frame_->format;
        }
        const auto w = static_cast<std::uint32_t>(frame_->width);
        const auto h = static_cast<std::uint32_t>(frame_->height);
        // Starts from an empty shot, which the numbering below relies on: ids are indexes into
        // shot.colours.
        shot = Shot{};
        shot.width = w;
        shot.height = h;
        shot.kind = ShotKind::colour;
        const std::size_t n = std::size_t{w} * h;
        if (frame_->format == AV_PIX_FMT_PAL8) {
            // The palette is the frame's own, as an indexed PNG's PLTE is.
            shot.plte = true;
            // FFmpeg keeps a pal8 palette in the second data plane as 256 native 32-bit words with
            // alpha in the top byte, which the mask removes.
            const auto* pal = reinterpret_cast<const std::uint32_t*>(frame_->data[1]);
            shot.colours.resize(256);
            for (int k = 0; k < 256; ++k) {
                shot.colours[k] = pal[k] & 0xFFFFFF;
            }
            shot.pixels.resize(n);
            // Copied row by row because linesize may be larger than the width.
            for (std::uint32_t y = 0; y < h; ++y) {
                std::memcpy(&shot.pixels[std::size_t{y} * w],
                            frame_->data[0] + std::size_t{y} * frame_->linesize[0], w);
            }
            // Counts the distinct colours shown, not the palette entries. If indexes 0, 5 and 9
            // occur and entries 0 and 9 are equal, shown has three items, two remain after unique,
            // and the count is 2.
            std::vector<bool> used(256, false);
            for (const std::uint8_t p : shot.pixels) {
                used[p] = true;
            }
            std::vector<std::uint32_t> shown;
            for (int k = 0; k < 256; ++k) {
                if (used[k]) {
                    shown.push_back(shot.colours[k]);
                }
            }
            std::sort(shown.begin(), shown.end());
            shot.colour_count =
                static_cast<std::uint64_t>(std::unique(shown.begin(), shown.end()) - shown.begin());
            return true;
        }
        if (!to_rgb(error)) {
            return false;
        }
        // Numbered colours, one byte a pixel while there are at most 256,
        // as a decoded RGB PNG is.
        ids_.clear();
        std::vector<std::uint16_t> wide_ids(n);
        std::vector<std::uint64_t> counts;
        std::uint32_t last_key = 0xFFFFFFFF;
        std::uint32_t last_id = 0;
        bool too_many = false;
        std::vector<std::uint32_t> wide;
        for (std::uint32_t y = 0; y < h && !too_many; ++y) {
            const std::uint8_t* p = &rgb_[std::size_t{y} * w * 3];
            for (std::uint32_t x = 0; x < w; ++x, p += 3) {
                const std::uint32_t key = rgb_key(p);
                // A run of equal pixels asks the table once. The starting last_key must differ
                // from every real key, so that the first pixel is looked up.
                if (key != last_key) {
                    last_key = key;
                    last_id = ids_.id(key, shot.colours);
                    // Ids are given out in sequence, so a new one equals counts.size() and one
                    // added entry is enough.
                    if (last_id >= counts.size()) {
                        counts.push_back(0);
                    }
                    // The 65537th colour would have id 65536, which does not fit the 16-bit
                    // wide_ids, so numbering stops before it is stored.
                    if (shot.colours.size() > 65536) {
                        too_many = true;
                        break;
                    }
                }
                ++counts[last_id];
                wide_ids[std::size_t{y} * w + x] = static_cast<std::uint16_t>(last_id);
            }
        }
        // With too many colours to number, each pixel keeps its full key in wide, and the partial
        // list and counts are dropped. The distinct colours are counted on a sorted copy because
        // wide must stay in pixel order.
        if (too_many) {
            shot.colours.clear();
            shot.wide.resize(n);
            for (std::size_t i = 0; i < n; ++i) {
                shot.wide[i] = rgb_key(&rgb_[3 * i]);
            }
            std::vector<std::uint32_t> sorted = shot.wide;
            std::sort(sorted.begin(), sorted.end());
            shot.colour_count = static_cast<std::uint64_t>(
                std::unique(sorted.begin(), sorted.end()) - sorted.begin());
            return true;
        }
        shot.colour_count = shot.colours.size();
        shot.counts = std::move(counts);
        if (shot.colours.size() <= 256) {
            shot.pixels.resize(n);
            for (std::size_t i = 0; i < n; ++i) {
                shot.pixels[i] = static_cast<std::uint8_t>(wide_ids[i]);
            }
        } else {
            shot.ids = std::move(wide_ids);
        }
        return true;
    }

    // The frame as RGB24 in rgb_: every RGB format converted point for point,
    // without dithering, as `ffmpeg -sws_flags neighbor+bitexact` converts.
    bool to_rgb(std::string& error) {
        const int w = frame_->width;
        const int h = frame_->height;
        // Returns the same context while size and format stay the same, and otherwise frees it and
        // makes a new one. The result must therefore replace sws_ even when it is null.
        sws_ = sws_getCachedContext(sws_, w, h, static_cast<AVPixelFormat>(frame_->format), w, h,
                                    AV_PIX_FMT_RGB24, SWS_POINT | SWS_BITEXACT | SWS_ACCURATE_RND,
                                    nullptr, nullptr, nullptr);
        if (sws_ == nullptr) {
            error = format_label_ + ": cannot be converted to RGB";
            return false;
        }
        rgb_.resize(std::size_t(w) * h * 3);
        std::uint8_t* out[4] = {rgb_.data(), nullptr, nullptr, nullptr};
        // Rows are packed without padding, as take_frame expects when it finds row y at y * w * 3.
        const int out_stride[4] = {3 * w, 0, 0, 0};
        if (sws_scale(sws_, frame_->data, frame_->linesize, 0, h, out, out_stride) != h) {
            error = format_label_ + ": the conversion to RGB failed";
            return false;
        }
        return true;
    }

    std::string path_;
    RecordingRequest request_;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwsContext* sws_ = nullptr;
    int stream_ = -1;
    // The last format that passed the check; starting at none makes the first frame be checked.
    int last_format_ = AV_PIX_FMT_NONE;
    // Keeps the end from being signalled to the decoder twice.
    bool flushed_ = false;
    std::uint64_t decoded_ = 0;
    std::uint64_t frames_ = 0;
    std::uint32_t width_ = 0, height_ = 0;
    std::string codec_label_, format_label_;
    Bytes rgb_;
    ColourIds ids_;
    // 16-bit frames: each value's colour, and the current frame's numbers.
    int table_format_ = AV_PIX_FMT_NONE;
    std::vector<std::uint32_t> widened_;
    // values_ holds one 16-bit value for each view pixel, while id_of_ is indexed by such a value
    // and is valid only where stamp_of_ equals stamp_.
    std::vector<std::uint16_t> values_, id_of_;
    std::vector<std::uint32_t> stamp_of_;
    std::uint32_t stamp_ = 0;
};

} // namespace

std::unique_ptr<Recording> open_video_file(const std::string& path, const RecordingRequest& request,
                                           std::string& error) {
    auto file = std::make_unique<VideoFile>(path, request);
    // On failure the unique_ptr destroys the half-opened object, and with it whatever FFmpeg had
    // allocated.
    if (!file->open(error)) {
        return nullptr;
    }
    return file;
}

} // namespace diagonal
