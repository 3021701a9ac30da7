// SPDX-License-Identifier: GPL-3.0-or-later
#include "jpeg.h"

#include <jerror.h>
#include <jpeglib.h>

#include <csetjmp>
#include <cstdio> // jpeglib.h needs FILE
#include <cstring>
#include <new>
#include <vector>

void TJPEGImage::LoadFromBytes(std::span<const std::uint8_t> bytes)
{
    m_image = codecs::takeImage(codecs::decodeJpeg(bytes), "JPEG");
}

namespace codecs {

namespace {

// Progressive files are decoded scan by scan over the whole image, so a file of many tiny scans
// could keep the decoder busy for minutes; real encoders write about ten.
constexpr int maxScans = 500;

enum class Stop { None, Error, Truncated, TooManyScans };

struct Decompressor {
    jpeg_decompress_struct info;
    jpeg_error_mgr errors; // the library reaches Decompressor through info.client_data
    jpeg_progress_mgr progress;
    std::jmp_buf jump;
    Stop stop;
    bool created;
};

Decompressor &owner(j_common_ptr info)
{
    return *static_cast<Decompressor *>(info->client_data);
}

[[noreturn]] void stopWith(j_common_ptr info, Stop stop)
{
    Decompressor &self = owner(info);
    self.stop = stop;
    std::longjmp(self.jump, 1);
}

[[noreturn]] void onError(j_common_ptr info)
{
    stopWith(info, Stop::Error);
}

// The memory source pads a file that ends early with an end marker and warns. We refuse such a
// file instead: a cut file is a damaged file, and refusing keeps a small file that claims a huge
// image from costing the work of decoding it. Other warnings (stray bytes before a marker and the
// like) are common in real files and are ignored.
void onMessage(j_common_ptr info, int level)
{
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF)
        stopWith(info, Stop::Truncated);
}

void quietOutput(j_common_ptr) { }

void onProgress(j_common_ptr info)
{
    const auto *decompress = reinterpret_cast<j_decompress_ptr>(info);
    if (decompress->input_scan_number > maxScans)
        stopWith(info, Stop::TooManyScans);
}

// Reads the markers up to the first scan and chooses the output colours. This function and
// readRows hold the only setjmp; their locals have trivial destructors.
bool readHeader(Decompressor &self, std::span<const std::uint8_t> file)
{
    if (setjmp(self.jump))
        return false;
    self.info.err = jpeg_std_error(&self.errors);
    self.errors.error_exit = onError;
    self.errors.emit_message = onMessage;
    self.errors.output_message = quietOutput;
    self.info.client_data = &self; // kept by jpeg_create_decompress
    jpeg_create_decompress(&self.info);
    self.created = true;
    // The image itself is allocated by us after the size check; what libjpeg allocates (the
    // coefficients of a progressive file) is held to the same bound.
    self.info.mem->max_memory_to_use = MaxBitmapBytes;
    self.progress.progress_monitor = onProgress;
    self.info.progress = &self.progress;
    jpeg_mem_src(&self.info, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&self.info, TRUE);
    switch (self.info.jpeg_color_space) {
    case JCS_GRAYSCALE:
        self.info.out_color_space = JCS_GRAYSCALE;
        break;
    case JCS_YCbCr:
    case JCS_RGB:
        self.info.out_color_space = JCS_EXT_BGR;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        self.info.out_color_space = JCS_CMYK;
        break;
    default:
        self.stop = Stop::Error;
        return false;
    }
    return true;
}

inline std::uint8_t inkToLight(unsigned ink, unsigned black)
{
    return static_cast<std::uint8_t>(((255u - ink) * (255u - black) + 127u) / 255u);
}

// Adobe's applications write CMYK with every sample inverted (255 is no ink) and mark such files
// with their APP14 marker; other CMYK files hold the ink itself.
void cmykToBgr(const std::uint8_t *source, std::uint8_t *target, JDIMENSION width, bool inverted)
{
    const unsigned flip = inverted ? 255u : 0u;
    for (JDIMENSION x = 0; x < width; ++x, source += 4, target += 3) {
        const unsigned black = source[3] ^ flip;
        target[0] = inkToLight(source[2] ^ flip, black);
        target[1] = inkToLight(source[1] ^ flip, black);
        target[2] = inkToLight(source[0] ^ flip, black);
    }
}

bool readRows(Decompressor &self, std::uint8_t *pixels, std::size_t stride, std::uint8_t *cmykRow)
{
    if (setjmp(self.jump))
        return false;
    jpeg_start_decompress(&self.info);
    const bool inverted = self.info.saw_Adobe_marker != 0;
    while (self.info.output_scanline < self.info.output_height) {
        std::uint8_t *target = pixels + self.info.output_scanline * stride;
        JSAMPROW row = cmykRow ? cmykRow : target;
        jpeg_read_scanlines(&self.info, &row, 1);
        if (cmykRow)
            cmykToBgr(cmykRow, target, self.info.output_width, inverted);
    }
    jpeg_finish_decompress(&self.info);
    return true;
}

std::string_view reason(Stop stop)
{
    switch (stop) {
    case Stop::Truncated:
        return "truncated";
    case Stop::TooManyScans:
        return "too many scans";
    default:
        return "bad data";
    }
}

} // namespace

Decoded decodeJpeg(std::span<const std::uint8_t> file)
{
    Decompressor self {};
    struct Destroy {
        Decompressor &self;
        ~Destroy()
        {
            if (self.created)
                jpeg_destroy_decompress(&self.info);
        }
    } destroy {self};

    if (file.size() < 3 || file[0] != 0xFF || file[1] != 0xD8)
        return failed("not a JPEG");
    if (!readHeader(self, file))
        return failed(reason(self.stop));
    const bool grey = self.info.out_color_space == JCS_GRAYSCALE;
    const PixelFormat format = grey ? PixelFormat::pf8bit : PixelFormat::pf24bit;
    // Checked before jpeg_start_decompress, which is where libjpeg allocates for the image.
    std::optional<TBitmap> image = allocate(self.info.image_width, self.info.image_height, format);
    if (!image)
        return failed("bad size");
    std::vector<std::uint8_t> cmykRow;
    try {
        if (self.info.out_color_space == JCS_CMYK)
            cmykRow.resize(std::size_t {self.info.image_width} * 4);
    } catch (const std::bad_alloc &) {
        return failed("out of memory");
    }
    const auto stride = static_cast<std::size_t>(image->RowBytes());
    std::uint8_t *pixels = image->ScanLine(0);
    if (!readRows(self, pixels, stride, cmykRow.empty() ? nullptr : cmykRow.data()))
        return failed(reason(self.stop));

    const std::size_t used = std::size_t {self.info.image_width} * (grey ? 1 : 3);
    for (int y = 0; y < image->Height(); ++y)
        std::memset(pixels + static_cast<std::size_t>(y) * stride + used, 0, stride - used);
    return {std::move(*image), {}};
}

} // namespace codecs
