/*
 * Encodes an image completely in memory, as a progressive JPEG through libjpeg or as a BMP
 * assembled byte by byte, and only then opens the output file. Both writers first convert the
 * input to one fixed pixel layout, so callers may pass other QImage formats, and both end in
 * WriteAll. On failure they return false and store a message through error, which must therefore
 * not be null.
 */
#include "image_writers.h"

#include <QFile>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace
{

// Public must stay the first member: libjpeg keeps only a pointer to it, and WriterErrorExit casts
// that pointer back to the whole struct.
struct TWriterError {
    jpeg_error_mgr Public;
    std::jmp_buf Jump;
    char Message[JMSG_LENGTH_MAX];
};

extern "C" void WriterErrorExit(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<TWriterError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->Message);
    // libjpeg requires that error_exit never returns. The jump lands in CompressRgb's setjmp
    // branch, which turns the error into a false result.
    std::longjmp(err->Jump, 1);
}

// Plain C data only inside the setjmp scope.
// *out is libjpeg's malloc'd stream; the caller frees it, also after a failure.
bool CompressRgb(const unsigned char* rgb, int width, int height, int quality, unsigned char** out,
                 unsigned long* size, char* message)
{
    jpeg_compress_struct cinfo;
    TWriterError err;
    cinfo.err = jpeg_std_error(&err.Public);
    err.Public.error_exit = WriterErrorExit;
    // Set before jpeg_create_compress, because that call can already report an error.
    if (setjmp(err.Jump)) {
        std::snprintf(message, JMSG_LENGTH_MAX, "%s", err.Message);
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, out, size);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // Needs the input colour space set above, and must come before the quality and progression
    // calls, whose settings it would reset.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.optimize_coding = TRUE;
    jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    // jpeg_write_scanlines advances next_scanline, which ends the loop.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb + std::size_t(cinfo.next_scanline) * width * 3);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

bool WriteAll(const QString& path, const QByteArray& bytes, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes) != bytes.size()) {
        *error = path + ": " + file.errorString();
        return false;
    }
    return true;
}

// Appends the lowest byte first whatever the host's byte order: 1078 (0x436) in 4 bytes becomes 36
// 04 00 00.
void PutLe(QByteArray& b, quint32 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        b.append(char((value >> (8 * i)) & 0xff));
}

} // namespace

bool WriteProgressiveJpeg(const QImage& image, const QString& path, int quality, QString* error)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    // QImage pads its rows to 4 bytes, while CompressRgb expects width * 3 bytes per row. At width
    // 5, 15 of 16 bytes are copied.
    std::vector<unsigned char> packed(std::size_t(rgb.width()) * rgb.height() * 3);
    for (int y = 0; y < rgb.height(); ++y)
        std::copy_n(rgb.constScanLine(y), rgb.width() * 3,
                    packed.data() + std::size_t(y) * rgb.width() * 3);
    char message[JMSG_LENGTH_MAX] = {};
    unsigned long size = 0;
    unsigned char* stream = nullptr;
    if (!CompressRgb(packed.data(), rgb.width(), rgb.height(), quality, &stream, &size, message)) {
        std::free(stream);
        *error = QString::fromLocal8Bit(message);
        return false;
    }
    const QByteArray bytes(reinterpret_cast<const char*>(stream), qsizetype(size));
    std::free(stream);
    return WriteAll(path, bytes, error);
}

bool WriteGreyIndexedBmp(const QImage& grey, const QString& path, QString* error)
{
    const QImage g = grey.convertToFormat(QImage::Format_Grayscale8);
    // BMP rows are padded to a multiple of 4 bytes: width 112 stays 112, 113 becomes 116.
    const int stride = (g.width() + 3) & ~3;
    const quint32 paletteSize = 256 * 4;
    // Pixels start after both headers and the palette: 14 + 40 + 1024 = 1078.
    const quint32 offset = 14 + 40 + paletteSize;
    const quint32 imageSize = quint32(stride) * quint32(g.height());
    QByteArray b;
    b.append("BM");
    PutLe(b, offset + imageSize, 4);
    PutLe(b, 0, 4);
    PutLe(b, offset, 4);
    PutLe(b, 40, 4); // biSize
    PutLe(b, quint32(g.width()), 4);
    PutLe(b, quint32(g.height()), 4); // positive: bottom-up
    PutLe(b, 1, 2);                   // biPlanes
    PutLe(b, 8, 2);                   // biBitCount
    PutLe(b, 0, 4);                   // BI_RGB
    PutLe(b, imageSize, 4);
    PutLe(b, 3780, 4); // 96 dpi
    PutLe(b, 3780, 4);
    PutLe(b, 256, 4); // biClrUsed
    PutLe(b, 0, 4);
    for (int i = 0; i < 256; ++i) {
        PutLe(b, quint32(i) | (quint32(i) << 8) | (quint32(i) << 16), 4);
    }
    // The positive height in the header means the last image row is stored first.
    for (int y = g.height() - 1; y >= 0; --y) {
        b.append(reinterpret_cast<const char*>(g.constScanLine(y)), g.width());
        b.append(QByteArray(stride - g.width(), '\0'));
    }
    return WriteAll(path, b, error);
}
