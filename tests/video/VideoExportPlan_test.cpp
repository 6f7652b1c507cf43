// What the video preview makes of a file, by what the file holds: the formats offered, whether a
// GIF is made, and the name (and through it the cloud's content type) an upload goes under.
#include "video/VideoExportPlan.h"

#include "cloud/APIClient.h"

#include <QRandomGenerator>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// The first bytes of the files the program meets: a recording (ISO base media, "ftyp" after the
// box size), GIFs of both versions, and what is neither.
const QByteArray kMP4 = QByteArray::fromHex("0000001c6674797069736f6d0000020069736f6d69736f32617663316d703431");
const QByteArray kGIF89 = QByteArrayLiteral("GIF89a\x40\x00\x30\x00\xf7\x00\x00");
const QByteArray kGIF87 = QByteArrayLiteral("GIF87a\x40\x00\x30\x00\x80\x00\x00");
const QByteArray kPNG = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452");
const QByteArray kWebM = QByteArray::fromHex("1a45dfa39f4286810142f7810142f281");

} // namespace

TEST(VideoExportPlan, KindByContentTimesFormatGivesOfferNameAndType)
{
    const struct {
        const char* what;
        QByteArray bytes;
        bool gifAllowed; // the duration allows a GIF to be made
        VideoExportFormat chosen;
        QList<VideoExportFormat> offered;
        bool converts;
        const char* extension;   // of the bytes that go up as they are; "" when refused or converted
        const char* contentType; // the cloud's type for that name
    } cases[] = {
        {"recording, short, as MP4", kMP4, true, VideoExportFormat::mp4, {VideoExportFormat::mp4, VideoExportFormat::gif}, false, "mp4", "video/mp4"},
        {"recording, short, as GIF", kMP4, true, VideoExportFormat::gif, {VideoExportFormat::mp4, VideoExportFormat::gif}, true, "", ""},
        {"recording, long, as MP4", kMP4, false, VideoExportFormat::mp4, {VideoExportFormat::mp4}, false, "mp4", "video/mp4"},
        {"saved GIF89a, default", kGIF89, true, VideoExportFormat::gif, {VideoExportFormat::gif}, false, "gif", "image/gif"},
        {"saved GIF87a, default", kGIF87, false, VideoExportFormat::gif, {VideoExportFormat::gif}, false, "gif", "image/gif"},
        // Not offered; asked for all the same, the bytes still go as what they are.
        {"saved GIF, as MP4", kGIF89, true, VideoExportFormat::mp4, {VideoExportFormat::gif}, false, "gif", "image/gif"},
        {"WebM, short", kWebM, true, VideoExportFormat::gif, {VideoExportFormat::gif}, true, "", ""},
        {"WebM, as MP4", kWebM, true, VideoExportFormat::mp4, {VideoExportFormat::gif}, false, "", ""},
        {"PNG, unreadable as video", kPNG, false, VideoExportFormat::mp4, {}, false, "", ""},
        {"empty", QByteArray(), false, VideoExportFormat::mp4, {}, false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const VideoFileKind kind = VideoFileKinds::of(c.bytes);
        EXPECT_EQ(VideoExportPlan::offeredFormats(kind, c.gifAllowed), c.offered);
        EXPECT_EQ(VideoExportPlan::convertsToGIF(kind, c.chosen), c.converts);
        if (c.converts)
            continue;
        const std::optional<QString> name = VideoExportPlan::uploadName(c.bytes);
        if (QByteArray(c.extension).isEmpty()) {
            EXPECT_FALSE(name) << name->toStdString();
            continue;
        }
        ASSERT_TRUE(name);
        EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^video-\d+\.\d+\.)") + c.extension + "$").match(*name).hasMatch())
            << name->toStdString();
        EXPECT_EQ(APIClient::contentType(*name), c.contentType);
    }
}

// Neighbours of the signatures: any change inside a signature makes the bytes "other" (and leaves
// them without an upload name), any change outside it keeps their kind, and a signature anywhere
// but at its place counts for nothing.
TEST(VideoExportPlan, KindsFollowTheSignaturesExactly)
{
    const struct {
        QByteArray bytes;
        VideoFileKind kind;
        int from, to; // the signature's bytes
    } files[] = {
        {kMP4, VideoFileKind::mp4, 4, 8},
        {kGIF89, VideoFileKind::gif, 0, 6},
        {kGIF87, VideoFileKind::gif, 0, 6},
    };
    QRandomGenerator random(29);
    for (const auto& f : files) {
        EXPECT_EQ(VideoFileKinds::of(f.bytes), f.kind);
        for (int i = 0; i < f.bytes.size(); ++i) {
            for (int round = 0; round < 8; ++round) {
                QByteArray changed = f.bytes;
                changed[i] = static_cast<char>(changed[i] ^ static_cast<char>(1 + random.bounded(255)));
                const bool inSignature = i >= f.from && i < f.to;
                // "GIF87a" and "GIF89a" are both GIFs: the one byte between them may change.
                const bool otherGIFVersion = f.kind == VideoFileKind::gif && i == 4 && (changed[i] == '7' || changed[i] == '9');
                const VideoFileKind expected = inSignature && !otherGIFVersion ? VideoFileKind::other : f.kind;
                EXPECT_EQ(VideoFileKinds::of(changed), expected) << "byte " << i << ": " << changed.toHex().toStdString();
                EXPECT_EQ(VideoExportPlan::uploadName(changed).has_value(), expected != VideoFileKind::other);
            }
        }
        // Cut inside the signature: not enough to tell.
        EXPECT_EQ(VideoFileKinds::of(f.bytes.left(f.to - 1)), VideoFileKind::other);
        EXPECT_EQ(VideoFileKinds::of(f.bytes.left(f.to)), f.kind);
        // Moved by one byte: not where it belongs.
        EXPECT_EQ(VideoFileKinds::of(QByteArray(1, '\0') + f.bytes), VideoFileKind::other);
    }
}
