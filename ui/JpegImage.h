// JPEG pictures: TJPEGImage decodes with libjpeg, TImage shows a picture.
#pragma once

#include "platform/Exceptions.h"

#include <QImage>
#include <QString>
#include <QWidget>

#include <cstddef>

// A JPEG that libjpeg refuses, with libjpeg's own description of the fault.
class EJPEG : public Exception {
public:
    using Exception::Exception;
    const char* ClassName() const noexcept override { return "EJPEG"; }
};

// A decoded JPEG picture. Corrupt data of any kind, including a stream that
// ends early, raises EJPEG rather than yielding a partly grey picture.
class TJPEGImage {
public:
    void LoadFromBytes(const void* data, std::size_t size);
    // Also takes Qt resource paths (":/...").
    void LoadFromFile(const QString& path);

    bool Empty() const { return bitmap_.isNull(); }
    int Width() const { return bitmap_.width(); }
    int Height() const { return bitmap_.height(); }
    // RGB, one pixel per JPEG sample triple.
    const QImage& Bitmap() const { return bitmap_; }

private:
    QImage bitmap_;
};

// A picture control: draws its picture at the picture's own size from its
// top-left corner, neither stretched nor centred; whatever lies beyond the
// control's edges is cut off.
class TImage : public QWidget {
    Q_OBJECT
    // The picture as a JPEG file or resource, so that a layout file can name it.
    Q_PROPERTY(QString pictureFile READ pictureFile WRITE setPictureFile)

public:
    explicit TImage(QWidget* parent = nullptr);

    const QImage& picture() const { return picture_; }
    void setPicture(const QImage& picture);

    const QString& pictureFile() const { return pictureFile_; }
    // Decodes the JPEG at path; raises on a missing file or bad JPEG and then
    // keeps the previous picture.
    void setPictureFile(const QString& path);

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QImage picture_;
    QString pictureFile_;
};
