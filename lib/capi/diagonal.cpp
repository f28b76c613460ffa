// The C interface over the library: handles around a data set and a
// verdict, every call fenced so that nothing is thrown past it.
#include <diagonal/diagonal.h>

#include "build_info.hpp"
#include "capi/adapter.hpp"
#include "dataset/dataset.hpp"
#include "dataset/layout.hpp"
#include "frame/render.hpp"
#include "judge/colour.hpp"
#include "judge/judge.hpp"
#include "report/json.hpp"
#include "report/text.hpp"
#include "shot/shot.hpp"
#include "write/png.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>

using namespace diagonal;

// A handle around one data set. load creates it, even for a load that then fails, and
// diagonal_dataset_free releases it.
struct diagonal_dataset {
    DataSet data;
    // Set by finish_load once no fault was found; sound_data refuses the data while it is false.
    bool sound = false;
    // The last fenced call's message, empty after a success. diagonal_dataset_error hands out a
    // pointer into it, so the next such call can make that pointer invalid.
    std::string error;
};

// A handle around one judgement, holding either a result or trouble with its message.
struct diagonal_verdict {
    capi::Judged judged;
    std::string error; // the last failed call's, when not trouble's
};

namespace {

// A call's failure: its code and message.
struct Failure {
    int code;
    std::string message;
};

// Runs body, which returns a code or throws a Failure; any exception becomes
// a code with its message in error.
template <typename Body>
int fenced(std::string& error, Body body) noexcept {
    try {
        error.clear();
        return body();
    } catch (const Failure& f) {
        // Copying the message can itself run out of memory. The code is still returned then, with
        // an empty message, because an exception leaving this noexcept function would end the
        // process.
        try {
            error = f.message;
        } catch (...) {
            error.clear();
        }
        return f.code;
    } catch (const std::bad_alloc&) {
        error.clear();
        error.shrink_to_fit();
        // Fits the string's own storage: no allocation.
        error = "out of memory";
        return DIAGONAL_ERROR_NO_MEMORY;
    } catch (const std::exception& e) {
        try {
            error = e.what();
        } catch (...) {
            error.clear();
        }
        return DIAGONAL_ERROR_INTERNAL;
    } catch (...) {
        error = "internal error";
        return DIAGONAL_ERROR_INTERNAL;
    }
}

// fenced is what turns a Failure into a code, so this and the helpers that call it (need,
// sound_data, view_of, scaling_of, put_text) belong inside a body that fenced runs.
[[noreturn]] void fail(int code, std::string message) {
    throw Failure{code, std::move(message)};
}

void need(bool ok, const char* message) {
    if (!ok) {
        fail(DIAGONAL_ERROR_ARGUMENT, message);
    }
}

const DataSet& sound_data(const diagonal_dataset* dataset) {
    need(dataset != nullptr, "no data set given");
    if (!dataset->sound) {
        fail(DIAGONAL_ERROR_DATASET, "the data set is not sound: " + dataset->error);
    }
    return dataset->data;
}

View view_of(const DataSet& data, std::uint32_t width, std::uint32_t height, std::int64_t x,
             std::int64_t y) {
    // Tested before any size arithmetic: a height of at least 1 lets diagonal_frame_rgb subtract 1
    // without wrapping, and the upper limit keeps width x height at 16777216 or less.
    if (width < 1 || height < 1 || width > max_view_side || height > max_view_side) {
        fail(DIAGONAL_ERROR_ARGUMENT, "a view is 1 to 4096 pixels a side, not " +
                                          std::to_string(width) + " x " + std::to_string(height));
    }
    return View{width, height, reduce(data, x, y)};
}

// The interface's numbers stay as they are when the library's list grows.
Scaling scaling_of(diagonal_scaling s) {
    switch (s) {
    case DIAGONAL_SCALING_ROUNDING:
        return Scaling::rounding;
    case DIAGONAL_SCALING_SHIFTING:
        return Scaling::shifting;
    case DIAGONAL_SCALING_TIMES_4:
        return Scaling::times_4;
    case DIAGONAL_SCALING_TRUNCATING:
        return Scaling::truncating;
    case DIAGONAL_SCALING_UNSCALED:
        return Scaling::unscaled;
    case DIAGONAL_SCALING_RGB565:
        return Scaling::rgb565;
    case DIAGONAL_SCALING_INT_:
        break;
    }
    // A C caller can pass a number that names no scaling; it matches no case and ends here as an
    // argument error.
    fail(DIAGONAL_ERROR_ARGUMENT, "no such scaling");
}

void finish_load(diagonal_dataset& d, const std::vector<std::string>& faults) {
    if (!faults.empty()) {
        std::string text;
        for (const std::string& f : faults) {
            text += (text.empty() ? "" : "\n") + f;
        }
        fail(DIAGONAL_ERROR_DATASET, text);
    }
    d.sound = true;
}

// The handle is stored before body runs, so a failed load still leaves one that gives the message
// and has to be freed. The code alone does not tell whether there is a handle: a missing folder
// name gives an argument error with one, a null out gives the same code without.
template <typename Load>
int load(diagonal_dataset** out, Load body) noexcept {
    if (out == nullptr) {
        return DIAGONAL_ERROR_ARGUMENT;
    }
    *out = new (std::nothrow) diagonal_dataset;
    if (*out == nullptr) {
        return DIAGONAL_ERROR_NO_MEMORY;
    }
    diagonal_dataset& d = **out;
    return fenced(d.error, [&] { return body(d); });
}

// Runs a judgement into a new verdict; a failure makes it trouble.
template <typename Judge>
int judgement(diagonal_verdict** out, Judge body) noexcept {
    if (out == nullptr) {
        return DIAGONAL_ERROR_ARGUMENT;
    }
    *out = new (std::nothrow) diagonal_verdict;
    if (*out == nullptr) {
        return DIAGONAL_ERROR_NO_MEMORY;
    }
    diagonal_verdict& v = **out;
    // body fills the handle's verdict in place and may fail after writing part of it, which is why
    // a failure replaces the whole of it below.
    const int code = fenced(v.error, [&] {
        body(v.judged);
        return DIAGONAL_OK;
    });
    if (code != DIAGONAL_OK) {
        // Trouble, with the message (out of memory keeps it in error).
        v.judged = capi::Judged{};
        // diagonal_verdict_view and diagonal_verdict_first_difference test this status and answer
        // "not found", so the fresh verdict's numbers are not handed out as results.
        v.judged.verdict.status = Status::trouble;
        std::swap(v.judged.verdict.error, v.error);
    }
    return code;
}

// Only the DIAGONAL_BREAKDOWN bit of flags is looked at; other bits are ignored without an error.
void judge_shot(const DataSet& data, const View& view, Shot& shot, unsigned flags,
                capi::Judged& verdict) {
    // bakediff's own judgement.
    verdict = capi::adapt(judge(data, view, shot, {(flags & DIAGONAL_BREAKDOWN) != 0}));
}

// text and its NUL into buffer, when they fit.
int put_text(const std::string& text, char* buffer, std::size_t size, std::size_t* length) {
    // Stored before the size test, so a call with size 0 and no buffer still learns the length
    // from its failure. The length leaves out the NUL: a text of 10 needs a buffer of 11, and a
    // size of 10 fails.
    if (length != nullptr) {
        *length = text.size();
    }
    if (size <= text.size()) {
        fail(DIAGONAL_ERROR_BUFFER, "the text takes " + std::to_string(text.size() + 1) +
                                        " bytes with its NUL; the buffer has " +
                                        std::to_string(size));
    }
    need(buffer != nullptr, "no buffer given");
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return DIAGONAL_OK;
}

// Makes an output optional: a null pointer skips that value.
template <typename T, typename V>
void put(T* to, V value) {
    if (to != nullptr) {
        *to = static_cast<T>(value);
    }
}

// Turns a null verdict or an index past the end into null, so the accessors need a single test.
// The pointer leads into the verdict and must not be used after the verdict is freed.
const Diagnosis* diagnosis_at(const diagonal_verdict* v, std::size_t i) {
    return v != nullptr && i < v->judged.verdict.diagnoses.size() ? &v->judged.verdict.diagnoses[i]
                                                                  : nullptr;
}

// The picture's bytes written into buffer band by band, rows of stride bytes.
void put_picture(const Picture& p, std::uint8_t* buffer, std::size_t stride) {
    const std::size_t row = std::size_t{p.width} * p.channels;
    if (stride == row) {
        // Rows lie end to end here, so the picture fills the caller's buffer directly. The last
        // band is cut to the rows left: 10 rows in bands of 4 would come as 4, 4 and 2.
        for (std::uint32_t y = 0; y < p.height; y += band_rows) {
            p.fill(y, std::min(band_rows, p.height - y), buffer + y * row);
        }
        return;
    }
    Bytes band(band_bytes(p));
    // With padded rows each band is built apart and copied row by row, which leaves the bytes
    // between rows as the caller had them. y lives in the lambda and counts on from band to band,
    // so it is the row in the picture while k is the row in the band.
    for_each_band(p, band.data(), [&, y = std::uint32_t{0}](std::uint32_t rows) mutable {
        for (std::uint32_t k = 0; k < rows; ++k, ++y) {
            std::memcpy(buffer + std::size_t{y} * stride, &band[k * row], row);
        }
        return true;
    });
}

Bytes png_file(const DataSet& data, const Picture& frame) {
    char* bytes = nullptr;
    std::size_t size = 0;
    std::FILE* fp = open_memstream(&bytes, &size);
    if (fp == nullptr) {
        throw std::bad_alloc();
    }
    const Colours colours = scaled_palette(data.palette);
    std::string why;
    const bool written = write_png(fp, frame, &colours, why);
    // Closed even after a failed write, to release the stream. The close also brings bytes and
    // size up to date, so they are read only after it.
    const bool closed = std::fclose(fp) == 0;
    Bytes file;
    if (written && closed) {
        // The stream's memory is for this function to free; assign can throw, and without the
        // catch bytes would leak.
        try {
            file.assign(bytes, bytes + size);
        } catch (...) {
            std::free(bytes);
            throw;
        }
    }
    std::free(bytes);
    if (!written || !closed) {
        fail(DIAGONAL_ERROR_NO_MEMORY, "the PNG could not be written: " + why);
    }
    return file;
}

} // namespace

extern "C" {

const char* diagonal_version(void) {
    return diagonal::diagonal_version;
}

// The texts are literals, so the caller must not free them; an unknown code gets a text too, not
// null.
const char* diagonal_code_text(int code) {
    switch (code) {
    case DIAGONAL_OK:
        return "no error";
    case DIAGONAL_ERROR_ARGUMENT:
        return "invalid argument";
    case DIAGONAL_ERROR_DATASET:
        return "the data set cannot be read or fails its checks";
    case DIAGONAL_ERROR_BUFFER:
        return "the buffer is too small";
    case DIAGONAL_ERROR_NO_MEMORY:
        return "out of memory";
    case DIAGONAL_ERROR_NOT_FOUND:
        return "not found";
    case DIAGONAL_ERROR_INTERNAL:
        return "internal error";
    default:
        return "unknown error code";
    }
}

int diagonal_dataset_load(const char* dir, diagonal_dataset** out) {
    return load(out, [dir](diagonal_dataset& d) {
        // Tested inside the fenced body so that the handle gets the message, and before
        // load_dataset because a null dir cannot become a std::string and in_dir reads dir's last
        // character.
        need(dir != nullptr && *dir != '\0', "no folder given");
        std::vector<std::string> faults;
        load_dataset(dir, d.data, faults);
        finish_load(d, faults);
        return DIAGONAL_OK;
    });
}

int diagonal_dataset_load_memory(const uint8_t* tiles, size_t tiles_size, const uint8_t* map,
                                 size_t map_size, const uint8_t* palette, size_t palette_size,
                                 diagonal_dataset** out) {
    return load(out, [=](diagonal_dataset& d) {
        // Null is accepted with size 0; check_dataset then names the empty part as a fault.
        need((tiles != nullptr || tiles_size == 0) && (map != nullptr || map_size == 0) &&
                 (palette != nullptr || palette_size == 0),
             "a null buffer of bytes given");
        DataSet& data = d.data;
        // The bytes are copied, so the caller can release its buffers once the call returns.
        data.tiles.assign(tiles, tiles + tiles_size);
        data.map.assign(map, map + map_size);
        data.palette.assign(palette, palette + palette_size);
        // Has to come before the lines below: it throws on a fault, and decode_header reads the
        // header without testing the map's length.
        finish_load(d, check_dataset(&data.tiles, &data.map, &data.palette, data.labels));
        data.header = decode_header(data.map);
        data.tile_count = data.tiles.size() / tile_bytes;
        data.linear = linear_tiles(data.tiles);
        return DIAGONAL_OK;
    });
}

void diagonal_dataset_free(diagonal_dataset* dataset) {
    delete dataset;
}

const char* diagonal_dataset_error(const diagonal_dataset* dataset) {
    return dataset == nullptr ? "no data set given" : dataset->error.c_str();
}

int diagonal_dataset_offset(diagonal_dataset* dataset, int pair, int64_t* x, int64_t* y) {
    // Without a handle there is nowhere to keep a message, so the code is all the caller gets.
    if (dataset == nullptr) {
        return DIAGONAL_ERROR_ARGUMENT;
    }
    return fenced(dataset->error, [&] {
        const DataSet& data = sound_data(dataset);
        need(pair == 1 || pair == 2, "an offset pair is 1 or 2");
        const Position p = offset_position(data, pair);
        if (x != nullptr) {
            *x = p.x;
        }
        if (y != nullptr) {
            *y = p.y;
        }
        return DIAGONAL_OK;
    });
}

int diagonal_frame(diagonal_dataset* dataset, uint32_t width, uint32_t height, int64_t x, int64_t y,
                   diagonal_form form, uint8_t* buffer, size_t size, size_t* written) {
    if (dataset == nullptr) {
        return DIAGONAL_ERROR_ARGUMENT;
    }
    return fenced(dataset->error, [&] {
        const DataSet& data = sound_data(dataset);
        const View view = view_of(data, width, height, x, y);
        need(form == DIAGONAL_FORM_PNG || form == DIAGONAL_FORM_LINEAR ||
                 form == DIAGONAL_FORM_PLANAR,
             "no such form");
        // Planar rows are written width / 4 bytes long, 80 for a width of 320, so the division
        // must leave no remainder.
        need(form != DIAGONAL_FORM_PLANAR || width % 4 == 0,
             "a planar frame's width must be a multiple of 4");
        const Picture frame = frame_picture(data, view);
        Bytes png;
        std::size_t bytes = std::size_t{width} * height;
        if (form == DIAGONAL_FORM_PNG) {
            // Encoded before the size test because only the finished file tells its size. A call
            // made just to ask for the size costs a full encoding, and the next call encodes
            // again.
            png = png_file(data, frame);
            bytes = png.size();
        }
        // Stored before the size test, so a call with size 0 can ask how much is needed: 64000
        // bytes for a linear 320 x 200 frame.
        if (written != nullptr) {
            *written = bytes;
        }
        if (size < bytes) {
            fail(DIAGONAL_ERROR_BUFFER, "the frame takes " + std::to_string(bytes) +
                                            " bytes; the buffer has " + std::to_string(size));
        }
        need(buffer != nullptr, "no buffer given");
        if (form == DIAGONAL_FORM_PNG) {
            std::memcpy(buffer, png.data(), png.size());
        } else if (form == DIAGONAL_FORM_LINEAR) {
            put_picture(frame, buffer, width);
        } else {
            put_picture(planar_picture(frame), buffer, width / 4);
        }
        return DIAGONAL_OK;
    });
}

int diagonal_frame_rgb(diagonal_dataset* dataset, uint32_t width, uint32_t height, int64_t x,
                       int64_t y, diagonal_scaling scaling, uint8_t* buffer, size_t stride,
                       size_t size) {
    if (dataset == nullptr) {
        return DIAGONAL_ERROR_ARGUMENT;
    }
    return fenced(dataset->error, [&] {
        const DataSet& data = sound_data(dataset);
        const View view = view_of(data, width, height, x, y);
        const Scaling s = scaling_of(scaling);
        need(stride >= 3 * std::size_t{width}, "the stride is less than 3 bytes a pixel");
        // The last row needs no padding after it: 320 x 200 with a stride of 1024 takes 1024 x 199
        // + 960 = 204736 bytes, not 204800.
        const std::size_t bytes = stride * (height - 1) + 3 * std::size_t{width};
        if (size < bytes) {
            fail(DIAGONAL_ERROR_BUFFER, "the frame takes " + std::to_string(bytes) +
                                            " bytes; the buffer has " + std::to_string(size));
        }
        need(buffer != nullptr, "no buffer given");
        const Picture frame = frame_picture(data, view);
        put_picture(shown_picture(data, frame, Renderer{}, s), buffer, stride);
        return DIAGONAL_OK;
    });
}

// The data set is const here because messages go into the verdict. A null data set therefore gives
// a trouble verdict with a message, not just a code.
int diagonal_judge_indexed(const diagonal_dataset* dataset, const uint8_t* pixels, size_t size,
                           diagonal_form form, uint32_t width, uint32_t height, int64_t x,
                           int64_t y, unsigned flags, diagonal_verdict** out) {
    return judgement(out, [&](capi::Judged& verdict) {
        const DataSet& data = sound_data(dataset);
        const View view = view_of(data, width, height, x, y);
        need(form == DIAGONAL_FORM_LINEAR || form == DIAGONAL_FORM_PLANAR,
             "indexed pixels come in the linear or the planar form");
        // The size must match exactly, while diagonal_frame accepts a buffer larger than it needs.
        if (size != std::size_t{width} * height) {
            fail(DIAGONAL_ERROR_ARGUMENT,
                 std::to_string(size) + " bytes, not " + std::to_string(width) + " x " +
                     std::to_string(height) + " = " + std::to_string(std::size_t{width} * height));
        }
        need(pixels != nullptr, "no pixels given");
        Shot shot;
        std::string error;
        if (!decode_raw_shot(Bytes(pixels, pixels + size),
                             form == DIAGONAL_FORM_PLANAR ? Form::planar : Form::linear, width,
                             height, shot, error)) {
            fail(DIAGONAL_ERROR_ARGUMENT, error);
        }
        judge_shot(data, view, shot, flags, verdict);
    });
}

// There is no size argument, so the caller must vouch for stride x (height - 1) + 3 x width
// readable bytes at rgb.
int diagonal_judge_rgb(const diagonal_dataset* dataset, const uint8_t* rgb, size_t stride,
                       uint32_t width, uint32_t height, int64_t x, int64_t y, unsigned flags,
                       diagonal_verdict** out) {
    return judgement(out, [&](capi::Judged& verdict) {
        const DataSet& data = sound_data(dataset);
        const View view = view_of(data, width, height, x, y);
        need(stride >= 3 * std::size_t{width}, "the stride is less than 3 bytes a pixel");
        need(rgb != nullptr, "no pixels given");
        const std::size_t row = 3 * std::size_t{width};
        // rgb_shot is given no stride, so the rows are first packed end to end: with a width of
        // 320 and a stride of 1024, row 1 moves from byte 1024 to byte 960.
        Bytes packed(row * height);
        for (std::uint32_t v = 0; v < height; ++v) {
            std::memcpy(&packed[v * row], rgb + std::size_t{v} * stride, row);
        }
        Shot shot = rgb_shot(packed, width, height);
        judge_shot(data, view, shot, flags, verdict);
    });
}

void diagonal_verdict_free(diagonal_verdict* verdict) {
    delete verdict;
}

diagonal_status diagonal_verdict_status(const diagonal_verdict* verdict) {
    if (verdict == nullptr) {
        return DIAGONAL_TROUBLE;
    }
    switch (verdict->judged.verdict.status) {
    case Status::identical:
        return DIAGONAL_IDENTICAL;
    case Status::different:
        return DIAGONAL_DIFFERENT;
    case Status::trouble:
        break;
    }
    return DIAGONAL_TROUBLE;
}

const char* diagonal_verdict_error(const diagonal_verdict* verdict) {
    if (verdict == nullptr) {
        return "no verdict given";
    }
    // A failed text or JSON call leaves its message in error, which goes first. The next such call
    // that succeeds clears it, and the judgement's own message shows again.
    return !verdict->error.empty() ? verdict->error.c_str() : verdict->judged.verdict.error.c_str();
}

uint64_t diagonal_verdict_differing(const diagonal_verdict* verdict) {
    // A null verdict gives 0 as well, so ask for the status before reading 0 as a match.
    return verdict == nullptr ? 0 : verdict->judged.verdict.differing;
}

uint64_t diagonal_verdict_pixels(const diagonal_verdict* verdict) {
    return verdict == nullptr ? 0 : verdict->judged.verdict.total;
}

int diagonal_verdict_view(const diagonal_verdict* verdict, uint32_t* width, uint32_t* height,
                          int64_t* x, int64_t* y) {
    if (verdict == nullptr) {
        return DIAGONAL_ERROR_ARGUMENT;
    }
    const Verdict& v = verdict->judged.verdict;
    if (v.status == Status::trouble) {
        return DIAGONAL_ERROR_NOT_FOUND;
    }
    put(width, v.view.width);
    put(height, v.view.height);
    put(x, v.view.at.x);
    put(y, v.view.at.y);
    return DIAGONAL_OK;
}

int diagonal_verdict_first_difference(const diagonal_verdict* verdict, uint32_t* u, uint32_t* v,
                                      int64_t* map_x, int64_t* map_y, int* expected, int* shown) {
    if (verdict == nullptr) {
        return DIAGONAL_ERROR_ARGUMENT;
    }
    const Verdict& d = verdict->judged.verdict;
    // first is read only when some pixel differs; otherwise the outputs stay untouched.
    if (d.status == Status::trouble || d.differing == 0) {
        return DIAGONAL_ERROR_NOT_FOUND;
    }
    const FirstDifference& f = d.first;
    put(u, f.u);
    put(v, f.v);
    put(map_x, f.map_pixel.x);
    put(map_y, f.map_pixel.y);
    put(expected, f.expected_index);
    // A mixed block is reported as -1 in place of a palette index.
    put(shown, f.shown == Shown::mixed_block ? -1 : f.shown_index);
    return DIAGONAL_OK;
}

size_t diagonal_verdict_diagnosis_count(const diagonal_verdict* verdict) {
    return verdict == nullptr ? 0 : verdict->judged.verdict.diagnoses.size();
}

const char* diagonal_verdict_diagnosis_fault(const diagonal_verdict* verdict, size_t i) {
    const Diagnosis* d = diagnosis_at(verdict, i);
    return d == nullptr ? nullptr : d->name();
}

const char* diagonal_verdict_diagnosis_text(const diagonal_verdict* verdict, size_t i) {
    const Diagnosis* d = diagnosis_at(verdict, i);
    // wrong[i] exists whenever diagnosis i does, since adapt keeps the two lists equally long; the
    // text can be empty.
    return d == nullptr ? nullptr : verdict->judged.wrong[i].c_str();
}

int diagonal_verdict_diagnosis_parameter(const diagonal_verdict* verdict, size_t i,
                                         const char* name, int64_t* value) {
    if (verdict == nullptr || name == nullptr) {
        return DIAGONAL_ERROR_ARGUMENT;
    }
    const Diagnosis* d = diagnosis_at(verdict, i);
    // A local number means value is written only on success. A null value is accepted and just
    // asks whether the diagnosis has that parameter.
    std::int64_t number = 0;
    if (d == nullptr || !capi::parameter(*d, name, number)) {
        return DIAGONAL_ERROR_NOT_FOUND;
    }
    put(value, number);
    return DIAGONAL_OK;
}

// verdict is not const because a failure's message is stored in it. Each call renders the text
// anew, so asking for the length first renders it twice.
int diagonal_verdict_text(diagonal_verdict* verdict, const char* name, char* buffer, size_t size,
                          size_t* length) {
    if (verdict == nullptr) {
        return DIAGONAL_ERROR_ARGUMENT;
    }
    return fenced(verdict->error, [&] {
        need(name != nullptr, "no shot name given");
        return put_text(report_text(name, verdict->judged.verdict), buffer, size, length);
    });
}

int diagonal_verdict_json(diagonal_verdict* verdict, const char* name, char* buffer, size_t size,
                          size_t* length) {
    if (verdict == nullptr) {
        return DIAGONAL_ERROR_ARGUMENT;
    }
    // fenced clears the verdict's error first, so a pointer from an earlier diagonal_verdict_error
    // call must not be kept across this one.
    return fenced(verdict->error, [&] {
        need(name != nullptr, "no shot name given");
        return put_text(verdict_json(name, verdict->judged.verdict), buffer, size, length);
    });
}

} // extern "C"
