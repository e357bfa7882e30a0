// The pictures compiled into the program and the JPEG decoder that reads the
// banner.
#include "ui/JpegImage.h"
#include "resources/Resources.h"
#include "tests/support/TestSupport.h"

#include <QByteArray>
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace {

// Checks the two pictures linked into the program, from their raw bytes to the decoded image. The
// linked bytes must equal the files in the resource directory, small readers pick header fields
// out of the JPEG and PNG data by offset, and the decoder's pixels are compared with those Qt
// reads. ResourceBytes gives an empty array when a path cannot be opened, so the tests that use it
// assert the size before they look inside.
QByteArray ResourceBytes(const char* path)
{
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// char may be signed: without the cast 0xFF would come out as -1 and no marker would match.
int Byte(const QByteArray& b, qsizetype i) { return static_cast<unsigned char>(b.at(i)); }
// High byte first, as JPEG and PNG store their numbers: the bytes 0x01 0x61 give 256 + 97 = 353.
int Word(const QByteArray& b, qsizetype i) { return Byte(b, i) << 8 | Byte(b, i + 1); }
quint32 Long(const QByteArray& b, qsizetype i)
{
    // Made unsigned before the shift, as a word of 0x8000 or more would overflow an int.
    return static_cast<quint32>(Word(b, i)) << 16 | static_cast<quint32>(Word(b, i + 2));
}

struct FrameHeader {
    int marker = 0; // 0xC0 baseline, 0xC2 progressive, ...
    int precision = 0;
    int height = 0;
    int width = 0;
    int components = 0;
};

// Walks the marker segments up to the first scan; gives the frame header.
FrameHeader ReadFrameHeader(const QByteArray& jpeg)
{
    FrameHeader frame;
    if (jpeg.size() < 4 || Word(jpeg, 0) != 0xFFD8)
        return frame;
    qsizetype i = 2;
    // Four bytes are needed for a marker and its length; a byte other than 0xFF means the walk is
    // no longer at a segment.
    while (i + 4 <= jpeg.size() && Byte(jpeg, i) == 0xFF) {
        const int marker = Byte(jpeg, i + 1);
        const int length = Word(jpeg, i + 2);
        // The three codes left out lie in the same range but are no frame headers: 0xC4 holds
        // Huffman tables, 0xC8 is reserved and 0xCC sets up arithmetic coding.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            frame.marker = marker;
            // The marker and the length take four bytes, then come the precision, the height and
            // the width, in that order.
            frame.precision = Byte(jpeg, i + 4);
            frame.height = Word(jpeg, i + 5);
            frame.width = Word(jpeg, i + 7);
            frame.components = Byte(jpeg, i + 9);
            return frame;
        }
        // Compressed data follows the scan header, and it has no lengths to step by.
        if (marker == 0xDA)
            break;
        // The length counts its own two bytes but not the marker's two: a length of 16 moves on by
        // 18.
        i += 2 + length;
    }
    return frame;
}

QByteArray CommittedFileBytes(const std::string& name)
{
    const Bytes bytes = ReadFileBytes(std::string(QUORVEL_RESOURCES_DIR) + "/" + name);
    // This constructor copies, so the result outlives the local bytes.
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

} // namespace

TEST(Banner, IsTheCommittedFileAsABaselineJpegOfThreeComponents353By41)
{
    const QByteArray jpeg = ResourceBytes(BannerPicturePath);
    ASSERT_FALSE(jpeg.isEmpty()) << "the banner is not linked into the program";
    EXPECT_EQ(jpeg, CommittedFileBytes("banner.jpg"));

    const FrameHeader frame = ReadFrameHeader(jpeg);
    EXPECT_EQ(frame.marker, 0xC0) << "not a baseline frame";
    EXPECT_EQ(frame.precision, 8);
    EXPECT_EQ(frame.width, 353);
    EXPECT_EQ(frame.height, 41);
    EXPECT_EQ(frame.components, 3);
}

TEST(TJPEGImage, DecodesTheBannerToItsSizeAndItsPixels)
{
    TJPEGImage jpeg;
    EXPECT_TRUE(jpeg.Empty());
    jpeg.LoadFromFile(QString::fromLatin1(BannerPicturePath));
    ASSERT_FALSE(jpeg.Empty());
    EXPECT_EQ(jpeg.Width(), 353);
    EXPECT_EQ(jpeg.Height(), 41);

    // Against Qt's own JPEG reader, an independent path to the same pixels:
    // a wrong colour order or row stride shows up here. The two may use
    // different inverse DCTs, hence the small tolerance.
    const QImage reference(QString::fromLatin1(BannerPicturePath), "JPEG");
    // Skips only the pixel comparison; the size checks above have already run.
    if (reference.isNull())
        GTEST_SKIP() << "Qt's JPEG image plugin is not installed";
    ASSERT_EQ(reference.size(), QSize(353, 41));
    int worst = 0;
    for (int y = 0; y < 41; ++y)
        for (int x = 0; x < 353; ++x) {
            const QRgb a = jpeg.Bitmap().pixel(x, y);
            const QRgb b = reference.pixel(x, y);
            // Keeps the largest difference in any one channel, so a single bad pixel among the 353
            // * 41 = 14473 is enough to fail.
            worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                              std::abs(qBlue(a) - qBlue(b))});
        }
    EXPECT_LE(worst, 3);
}

struct BadJpeg {
    const char* name;
    QByteArray bytes;
};

TEST(TJPEGImage, RejectsDamagedDataWithAnExceptionAndKeepsItsPicture)
{
    const QByteArray banner = ResourceBytes(BannerPicturePath);
    // Makes the cuts below real ones: from 601 bytes on, two thirds is at least 400, more than the
    // 300 of the case before it.
    ASSERT_GT(banner.size(), 600);
    const BadJpeg cases[] = {
        {"garbage", QByteArray("this is not a picture at all, just some text")},
        {"empty", QByteArray()},
        {"start marker only", QByteArray("\xFF\xD8", 2)},
        {"headers without the scan", banner.left(300)},
        {"scan cut short", banner.left(banner.size() * 2 / 3)},
    };
    for (const BadJpeg& bad : cases) {
        SCOPED_TRACE(bad.name);
        TJPEGImage jpeg;
        // A good picture goes in first, so that the sizes checked after the failure can only be
        // those of the picture kept.
        jpeg.LoadFromBytes(banner.constData(), static_cast<std::size_t>(banner.size()));
        try {
            jpeg.LoadFromBytes(bad.bytes.constData(), static_cast<std::size_t>(bad.bytes.size()));
            ADD_FAILURE() << "accepted";
        } catch (const EJPEG& e) {
            EXPECT_STRNE(e.what(), "");
        }
        EXPECT_EQ(jpeg.Width(), 353);
        EXPECT_EQ(jpeg.Height(), 41);
    }
}

TEST(TJPEGImage, RaisesForAMissingFile)
{
    TJPEGImage jpeg;
    EXPECT_THROW(jpeg.LoadFromFile(QStringLiteral(":/no-such-picture.jpg")), EFOpenError);
    EXPECT_TRUE(jpeg.Empty());
}

TEST(MainIcon, IsOne32By32ImageWith256ColourPalette)
{
    const QByteArray png = ResourceBytes(MainIconPath);
    // The signature takes 8 bytes and the first chunk 4 + 4 + 13 + 4 = 25, so the fixed offsets
    // read below exist.
    ASSERT_GE(png.size(), 33) << "the icon is not linked into the program";
    EXPECT_EQ(png, CommittedFileBytes("mainicon.png"));

    ASSERT_EQ(png.left(8), QByteArray("\x89PNG\r\n\x1a\n", 8));
    ASSERT_EQ(png.mid(12, 4), QByteArray("IHDR"));
    EXPECT_EQ(Long(png, 16), 32u); // width
    EXPECT_EQ(Long(png, 20), 32u); // height
    EXPECT_EQ(Byte(png, 24), 8);   // bits per palette index
    EXPECT_EQ(Byte(png, 25), 3);   // colour type: palette

    // The palette chunk: at most 256 entries of three bytes.
    qsizetype i = 8;
    quint32 paletteBytes = 0;
    while (i + 8 <= png.size()) {
        const quint32 length = Long(png, i);
        if (png.mid(i + 4, 4) == "PLTE") {
            paletteBytes = length;
            break;
        }
        // Unlike in JPEG, the length counts the data alone; length, type and checksum add 12. The
        // header chunk with its 13 bytes leads from 8 to 33.
        i += 12 + static_cast<qsizetype>(length);
    }
    EXPECT_GT(paletteBytes, 0u);
    EXPECT_EQ(paletteBytes % 3, 0u);
    EXPECT_LE(paletteBytes / 3, 256u);

    const QIcon icon = MainIcon();
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.availableSizes(), QList<QSize>{QSize(32, 32)});
}
