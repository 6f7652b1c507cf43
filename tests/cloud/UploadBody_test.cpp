// A request body whose middle is an opened file, read from its descriptor as the network code asks:
// the file as large as it was opened, in any pieces, anew after a rewind; a file cut shorter under
// it fails the read instead of leaving the request waiting for bytes.
#include "cloud/UploadBody.h"

#include "support/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QByteArray content()
{
    QByteArray bytes;
    for (int i = 0; i < 200000; ++i)
        bytes.append(static_cast<char>(i * 7 % 251));
    return bytes;
}

std::shared_ptr<platform::RegularFile> opened(const QString& path)
{
    auto file = std::make_shared<platform::RegularFile>();
    EXPECT_TRUE(file->open(path));
    return file;
}

} // namespace

TEST(UploadBody, AnOpenedFileIsReadAsItWasOpenedInAnyPiecesAndAgainAfterARewind)
{
    QTemporaryDir folder;
    const QString path = folder.path() + "/clip.mp4";
    ASSERT_TRUE(test::writeFile(path, content()));
    const QByteArray expected = "head" + content() + "tail";

    // Grown after the open: what was judged is what goes, the growth is not read.
    UploadBody body({QByteArray("head"), opened(path), QByteArray("tail")});
    QFile grow(path);
    ASSERT_TRUE(grow.open(QIODevice::Append));
    ASSERT_EQ(grow.write("more bytes"), 10);
    grow.close();

    EXPECT_EQ(body.size(), expected.size());
    for (const qint64 chunk : {1, 3, 4096, 65536, 1 << 20}) {
        SCOPED_TRACE(chunk);
        ASSERT_TRUE(body.seek(0));
        QByteArray read;
        while (!body.atEnd()) {
            const QByteArray piece = body.read(chunk);
            ASSERT_FALSE(piece.isEmpty()) << "at " << read.size();
            read += piece;
        }
        EXPECT_EQ(read, expected);
    }
    // From within the file and from its tail.
    for (const qint64 from : {qint64(2), qint64(4 + 1000), expected.size() - 2}) {
        ASSERT_TRUE(body.seek(from));
        EXPECT_EQ(body.readAll(), expected.mid(from)) << from;
    }
}

TEST(UploadBody, AFileCutShorterUnderItFailsTheRead)
{
    QTemporaryDir folder;
    const QString path = folder.path() + "/clip.mp4";
    ASSERT_TRUE(test::writeFile(path, content()));
    UploadBody body({QByteArray("head"), opened(path), QByteArray("tail")});
    ASSERT_TRUE(QFile::resize(path, 1000));

    char buffer[4096];
    qint64 total = 0;
    qint64 got = 0;
    while ((got = body.read(buffer, sizeof buffer)) > 0)
        total += got;
    EXPECT_EQ(got, -1);
    EXPECT_EQ(total, 4 + 1000);
    EXPECT_EQ(body.errorString(), "the file ended before the size it was opened with");
}
