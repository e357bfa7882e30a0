#include "ui/JpegImage.h"

#include "ui/AccessibleRoles.h"

#include <QFile>
#include <QPainter>

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace {

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void OnError(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// libjpeg reports damaged data (a stream that ends early, bad Huffman codes)
// as warnings and goes on with grey filler; treat them as the faults they are.
// Trace messages (level >= 0) are dropped.
void OnMessage(j_common_ptr cinfo, int level)
{
    if (level < 0)
        OnError(cinfo);
}

// The libjpeg steps. No C++ object with a destructor lives in this frame
// across a call that may longjmp back to the setjmp below; the picture is
// written through a pointer into the caller's frame.
bool Decode(const unsigned char* data, unsigned long size, QImage* out, ErrorManager* err)
{
    jpeg_decompress_struct cinfo;
    cinfo.err = jpeg_std_error(&err->pub);
    err->pub.error_exit = OnError;
    err->pub.emit_message = OnMessage;
    err->message[0] = '\0';
    if (setjmp(err->jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, size);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);

    *out = QImage(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height),
                  QImage::Format_RGB888);
    if (out->isNull() || cinfo.output_components != 3) {
        std::snprintf(err->message, sizeof err->message, "%s",
                      out->isNull() ? "Out of memory for the decoded picture"
                                    : "Unsupported JPEG colour layout");
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out->scanLine(static_cast<int>(cinfo.output_scanline));
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

} // namespace

void TJPEGImage::LoadFromBytes(const void* data, std::size_t size)
{
    if (size == 0)
        throw EJPEG("JPEG data is empty");
    QImage decoded;
    ErrorManager err;
    if (!Decode(static_cast<const unsigned char*>(data), static_cast<unsigned long>(size), &decoded,
                &err))
        throw EJPEG(err.message);
    bitmap_ = std::move(decoded);
}

void TJPEGImage::LoadFromFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw EFOpenError("Cannot open file \"" + path.toStdString() + "\". "
                          + file.errorString().toStdString());
    const QByteArray bytes = file.readAll();
    LoadFromBytes(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

TImage::TImage(QWidget* parent) : QWidget(parent) { InstallAccessibleRoles(); }

void TImage::setPicture(const QImage& picture)
{
    picture_ = picture;
    update();
}

void TImage::setPictureFile(const QString& path)
{
    TJPEGImage jpeg;
    jpeg.LoadFromFile(path);
    pictureFile_ = path;
    setPicture(jpeg.Bitmap());
}

void TImage::paintEvent(QPaintEvent*)
{
    if (picture_.isNull())
        return;
    // The painter clips to the widget; in logical pixels, so under high-DPI
    // scaling the picture grows with the window.
    QPainter p(this);
    p.drawImage(QPoint(0, 0), picture_);
}
