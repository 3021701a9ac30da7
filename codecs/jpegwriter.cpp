// SPDX-License-Identifier: GPL-3.0-or-later
#include "graphics/Errors.h"
#include "jpeg.h"

#include <jpeglib.h>

#include <csetjmp>
#include <cstdio> // jpeglib.h needs FILE
#include <exception>
#include <string>
#include <vector>

bool TJPEGImage::SaveToFile(const std::filesystem::path &path, graphics::Replace replace) const
{
    return graphics::WriteFileAtomically(
        path, [this](const graphics::ByteSink &sink) { codecs::encodeJpeg(m_image, sink); }, replace);
}

namespace codecs {

namespace {

constexpr std::size_t outputBytes = 65536;

// Everything the library's callbacks reach, through info.client_data. Only trivially destructible
// members, so a longjmp out of a callback skips no destructor.
struct Compressor {
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    jpeg_destination_mgr destination;
    std::jmp_buf jump;
    const graphics::ByteSink *sink;
    std::exception_ptr *sinkFailure; // what the sink threw, rethrown once libjpeg is left
    std::uint8_t *buffer;
    char message[JMSG_LENGTH_MAX];
    bool created;
};

Compressor &owner(j_common_ptr info)
{
    return *static_cast<Compressor *>(info->client_data);
}

[[noreturn]] void onError(j_common_ptr info)
{
    Compressor &self = owner(info);
    (*info->err->format_message)(info, self.message);
    std::longjmp(self.jump, 1);
}

void quietOutput(j_common_ptr) { }

void startDestination(j_compress_ptr info)
{
    Compressor &self = owner(reinterpret_cast<j_common_ptr>(info));
    info->dest->next_output_byte = self.buffer;
    info->dest->free_in_buffer = outputBytes;
}

// The sink may throw (a full disk); an exception must not pass through libjpeg's C frames, so it
// is caught here and carried out by a longjmp instead.
bool deliver(Compressor &self, std::size_t size)
{
    try {
        (*self.sink)(self.buffer, size);
        return true;
    } catch (...) {
        *self.sinkFailure = std::current_exception();
        return false;
    }
}

boolean emptyDestination(j_compress_ptr info)
{
    Compressor &self = owner(reinterpret_cast<j_common_ptr>(info));
    if (!deliver(self, outputBytes))
        std::longjmp(self.jump, 1);
    info->dest->next_output_byte = self.buffer;
    info->dest->free_in_buffer = outputBytes;
    return TRUE;
}

void finishDestination(j_compress_ptr info)
{
    Compressor &self = owner(reinterpret_cast<j_common_ptr>(info));
    if (!deliver(self, outputBytes - info->dest->free_in_buffer))
        std::longjmp(self.jump, 1);
}

// The fixed settings: libjpeg's defaults for RGB input (YCbCr, 4:2:0, JFIF 1.01 with density unit
// 0 and 1 × 1, the standard Huffman tables, no restart markers, no smoothing), then quality 90
// held to baseline tables and the floating-point DCT. 24- and 32-bit rows go in as they are held,
// blue first; libjpeg-turbo's BGR and BGRX inputs convert to YCbCr exactly as RGB input would.
// Indexed rows are expanded to BGR one at a time.
bool compress(Compressor &self, const TBitmap &bitmap, std::uint8_t *expanded)
{
    if (setjmp(self.jump))
        return false;
    self.info.err = jpeg_std_error(&self.errors);
    self.errors.error_exit = onError;
    self.errors.output_message = quietOutput;
    self.info.client_data = &self; // kept by jpeg_create_compress
    jpeg_create_compress(&self.info);
    self.created = true;
    self.destination.init_destination = startDestination;
    self.destination.empty_output_buffer = emptyDestination;
    self.destination.term_destination = finishDestination;
    self.info.dest = &self.destination;

    const PixelFormat format = bitmap.GetPixelFormat();
    self.info.image_width = static_cast<JDIMENSION>(bitmap.Width());
    self.info.image_height = static_cast<JDIMENSION>(bitmap.Height());
    self.info.input_components = format == PixelFormat::pf32bit ? 4 : 3;
    self.info.in_color_space = format == PixelFormat::pf32bit ? JCS_EXT_BGRX : JCS_EXT_BGR;
    jpeg_set_defaults(&self.info);
    jpeg_set_quality(&self.info, 90, TRUE);
    self.info.dct_method = JDCT_FLOAT;
    jpeg_start_compress(&self.info, TRUE);
    const bool indexed = IsIndexed(format);
    while (self.info.next_scanline < self.info.image_height) {
        const int y = static_cast<int>(self.info.next_scanline);
        // libjpeg reads the rows and never writes to them.
        JSAMPROW row = const_cast<JSAMPROW>(bitmap.ScanLine(y));
        if (indexed) {
            std::uint8_t *target = expanded;
            for (int x = 0; x < bitmap.Width(); ++x, target += 3) {
                const TColor colour = bitmap.Pixel(x, y);
                target[0] = static_cast<std::uint8_t>(colour);
                target[1] = static_cast<std::uint8_t>(colour >> 8);
                target[2] = static_cast<std::uint8_t>(colour >> 16);
            }
            row = expanded;
        }
        jpeg_write_scanlines(&self.info, &row, 1);
    }
    jpeg_finish_compress(&self.info);
    return true;
}

} // namespace

void encodeJpeg(const TBitmap &bitmap, const graphics::ByteSink &sink)
{
    if (bitmap.Empty())
        throw EFCreateError("Cannot save an empty image");
    std::vector<std::uint8_t> buffer(outputBytes);
    std::vector<std::uint8_t> expanded(
        IsIndexed(bitmap.GetPixelFormat()) ? static_cast<std::size_t>(bitmap.Width()) * 3 : 0);
    std::exception_ptr sinkFailure;
    Compressor self {};
    self.sink = &sink;
    self.sinkFailure = &sinkFailure;
    self.buffer = buffer.data();
    const bool done = compress(self, bitmap, expanded.data());
    if (self.created)
        jpeg_destroy_compress(&self.info);
    if (sinkFailure)
        std::rethrow_exception(sinkFailure);
    if (!done)
        throw EFCreateError(std::string("Cannot write the JPEG image: ") + self.message);
}

} // namespace codecs
