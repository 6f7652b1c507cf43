#include "recording/ScreenRecorder.h"

#include "platform/Mp4Writer.h"
#include "platform/OwnFile.h"
#include "platform/SystemColors.h"
#include "support/TestSupport.h"
#include "support/UnfinishedRecording.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

TEST(ScreenRecorder, StopWithoutARecordingIsRefusedAtOnce)
{
    ScreenRecorder recorder;
    bool answered = false;
    recorder.stopRecording([&](std::optional<QString> url, std::optional<platform::AppError> error) {
        answered = true;
        EXPECT_FALSE(url);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain, "Kestrova");
        EXPECT_EQ(error->code, 2);
        EXPECT_EQ(error->localizedDescription, "Not recording");
    });
    EXPECT_TRUE(answered) << "refusals are answered before stopRecording returns";
    EXPECT_EQ(recorder.stopRecordingAndWait(std::chrono::seconds(1)), ScreenRecorder::ShutdownResult::NothingToStop);
}

TEST(ScreenRecorder, FileNameAndFolder)
{
    EXPECT_EQ(ScreenRecorder::fileName(QDateTime(QDate(2025, 3, 7), QTime(9, 5, 3))), "ScreenRecord_2025-03-07_09-05-03.mp4");
    EXPECT_EQ(ScreenRecorder::fileName(QDateTime(QDate(2025, 12, 31), QTime(23, 59, 59))), "ScreenRecord_2025-12-31_23-59-59.mp4");
    EXPECT_EQ(ScreenRecorder::recordingsDirectory(), QDir::homePath() + "/Documents/ScreenRecordings");
    EXPECT_EQ(ScreenRecorder::videoSize(QRectF(10.5, 20.25, 640.7, 480.2)), QSize(640, 480));
}

TEST(ScreenRecorder, ClicksOnTheLeftAndTopEdgesAreInsideTheArea)
{
    const QRectF area(100, 50, 400, 300);
    const struct {
        QPointF point;
        std::optional<QPointF> offset;
    } cases[] = {
        {{110, 60}, QPointF(10, 10)},  {{100, 50}, QPointF(0, 0)},    {{100, 349.5}, QPointF(0, 299.5)},
        {{500, 60}, std::nullopt},     {{110, 350}, std::nullopt},    {{99.9, 60}, std::nullopt},
        {{110, 49.9}, std::nullopt},   {{499.9, 349.9}, QPointF(399.9, 299.9)},
    };
    for (const auto& c : cases) {
        const auto offset = ScreenRecorder::clickOffset(c.point, area);
        ASSERT_EQ(offset.has_value(), c.offset.has_value()) << c.point.x() << "," << c.point.y();
        if (offset) {
            EXPECT_NEAR(offset->x(), c.offset->x(), 1e-9);
            EXPECT_NEAR(offset->y(), c.offset->y(), 1e-9);
        }
    }
}

// A ring starts at 20 points, grows to 50 and fades out over its 0.8 s, around its click.
TEST(ScreenRecorder, RingsGrowAndFade)
{
    const auto draw = [](double age) {
        QImage image(200, 200, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        ScreenRecorder::drawMouseClickAnimations(painter, {{QPointF(100, 80), 10.0, 0.8}}, 10.0 + age);
        return image;
    };
    const auto isBlue = [](QRgb c) { return qBlue(c) > 200 && qRed(c) < 200; };
    const QRgb blue = platform::SystemColors::blue().rgb();

    const QImage fresh = draw(0);
    EXPECT_EQ(fresh.pixel(120, 80), blue); // radius 20, full colour
    EXPECT_EQ(fresh.pixel(100, 60), blue);
    EXPECT_EQ(fresh.pixel(100, 80), qRgb(255, 255, 255));
    EXPECT_EQ(fresh.pixel(131, 80), qRgb(255, 255, 255));

    const QImage half = draw(0.4); // radius 35, half faded
    EXPECT_TRUE(isBlue(half.pixel(135, 80)));
    EXPECT_NEAR(qRed(half.pixel(135, 80)), (255 + 10) / 2, 8);
    EXPECT_EQ(half.pixel(120, 80), qRgb(255, 255, 255));

    const QImage late = draw(0.79); // nearly 50, nearly gone
    EXPECT_GT(qRed(late.pixel(150, 80)), 240);
    EXPECT_EQ(late.pixel(135, 80), qRgb(255, 255, 255));
}

// Recovery at a launch meets the files of recordings still under way, of this copy of the program
// or another: the in-progress file its writer holds, and the faststart copy a stop is writing or is
// about to rename into place. They are left to the recorder; what no one holds is what a crash left.
TEST(ScreenRecorder, RecoveryLeavesWhatARunningRecorderWritesAlone)
{
    using Outcome = ScreenRecorder::FiledRecording::Outcome;
    QTemporaryDir folder;
    const QString live = folder.filePath("ScreenRecord_2026-01-01_10-00-00.mp4");
    auto writer = test::startFragmentedRecording(live);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(test::appendFrames(*writer, 0, 45));

    const auto makeFile = [&](const QString& name) {
        QFile file(folder.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("part of a copy");
        return file.fileName();
    };
    // A copy being written, under its lock; a copy of the live recording between its copy's lock
    // and its rename; a copy a crash left half-way.
    const QString copying = makeFile(".ScreenRecord_2026-01-01_09-00-00.mp4.faststart");
    platform::OwnFile copyingLock;
    ASSERT_TRUE(copyingLock.open(copying));
    ASSERT_EQ(copyingLock.tryLock().state, platform::OwnFile::LockState::Taken);
    const QString liveCopy = makeFile(".ScreenRecord_2026-01-01_10-00-00.mp4.faststart");
    const QString leftOver = makeFile(".ScreenRecord_2026-01-01_08-00-00.mp4.faststart");

    QList<ScreenRecorder::FiledRecording> filed = ScreenRecorder::recoverUnfinishedRecordings(folder.path());
    QStringList inUse;
    for (const auto& f : filed) {
        EXPECT_EQ(f.outcome, Outcome::InUse) << f.path.toStdString();
        inUse.append(f.path);
    }
    EXPECT_EQ(inUse, (QStringList{copying, liveCopy, ScreenRecorder::inProgressPath(live)}));
    EXPECT_TRUE(QFile::exists(copying));
    EXPECT_TRUE(QFile::exists(liveCopy));
    EXPECT_FALSE(QFile::exists(leftOver));
    EXPECT_TRUE(QFile::exists(ScreenRecorder::inProgressPath(live)));
    EXPECT_FALSE(QFile::exists(live));
    // The recording goes on into its own file.
    ASSERT_TRUE(test::appendFrames(*writer, 45, 45));
    EXPECT_EQ(writer->status(), platform::Mp4Writer::Status::Writing);

    // Its writer gone as a crash takes it: now it is a left-over, filed under its lock.
    writer->abandonWriting();
    writer.reset();
    copyingLock.file().close();
    QFile::remove(liveCopy);
    filed = ScreenRecorder::recoverUnfinishedRecordings(folder.path());
    ASSERT_EQ(filed.size(), 1);
    EXPECT_EQ(filed[0].outcome, Outcome::Finished);
    EXPECT_EQ(filed[0].path, live);
    EXPECT_GE(filed[0].frames, 60);
    EXPECT_FALSE(QFile::exists(copying));
    EXPECT_FALSE(QFile::exists(ScreenRecorder::inProgressPath(live)));
}

// Two copies of the program launched together, neither holding the single-instance lock, both
// recover the same folder: each left-over is filed once, by one of them, and neither takes the
// other's work for a loss.
TEST(ScreenRecorder, TwoRecoveriesAtOnceFileEachLeftOverOnce)
{
    using Outcome = ScreenRecorder::FiledRecording::Outcome;
    QTemporaryDir folder;
    QStringList finished;
    for (int n = 0; n < 6; ++n) {
        finished.append(folder.filePath(QStringLiteral("ScreenRecord_2026-01-01_10-00-0%1.mp4").arg(n)));
        ASSERT_TRUE(test::leaveUnfinished(finished.back(), 60, QSize(320, 240), n * 30));
    }
    QList<ScreenRecorder::FiledRecording> first;
    QList<ScreenRecorder::FiledRecording> second;
    std::thread other([&] { second = ScreenRecorder::recoverUnfinishedRecordings(folder.path()); });
    first = ScreenRecorder::recoverUnfinishedRecordings(folder.path());
    other.join();
    QStringList filed;
    for (const auto& f : first + second) {
        EXPECT_TRUE(f.outcome == Outcome::Finished || f.outcome == Outcome::InUse)
            << f.path.toStdString() << ": " << (f.error ? f.error->localizedDescription.toStdString() : "");
        if (f.outcome == Outcome::Finished)
            filed.append(f.path);
    }
    filed.sort();
    EXPECT_EQ(filed, finished);
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), [&] {
        QStringList names;
        for (const QString& path : finished)
            names.append(QFileInfo(path).fileName());
        return names;
    }());
}
