// Who writes an in-progress recording, on a file system that keeps locks and on one that refuses
// them (NoLocks.c, linked in, refuses every lock under KESTROVA_NOLOCK_DIR): recovery files what
// no one writes and leaves what a running recording writes, whatever the file system.
#include "recording/ScreenRecorder.h"

#include "platform/Mp4Writer.h"
#include "platform/OwnFile.h"
#include "recording/MediaFileProbe.h"
#include "recording/RecordingOwner.h"
#include "support/TestSupport.h"
#include "support/UnfinishedRecording.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;
using Outcome = ScreenRecorder::FiledRecording::Outcome;
using platform::OwnFile;

namespace {

// The folder's file system refuses locks with `code` (0: keeps them).
class LockRefusal {
public:
    LockRefusal(const QString& folder, int code)
    {
        if (code != 0) {
            qputenv("KESTROVA_NOLOCK_DIR", QFile::encodeName(folder));
            qputenv("KESTROVA_NOLOCK_ERRNO", QByteArray::number(code));
        }
    }
    ~LockRefusal()
    {
        qunsetenv("KESTROVA_NOLOCK_DIR");
        qunsetenv("KESTROVA_NOLOCK_ERRNO");
    }
};

QByteArray startTimeOf(qint64 pid)
{
    QFile stat("/proc/" + QString::number(pid) + "/stat");
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(')') + 2).split(' ').value(19);
}

// An owner record like the program's, naming `pid` (started at `start`), on `host` and `boot`
// (this machine's where empty).
QByteArray recordOf(qint64 pid, const QByteArray& start, QByteArray host = {}, QByteArray boot = {})
{
    const QList<QByteArray> ours = RecordingOwner::thisProcess().split('\n');
    if (host.isEmpty())
        host = ours.value(0).mid(5);
    if (boot.isEmpty())
        boot = ours.value(1).mid(5);
    return "host=" + host + "\nboot=" + boot + "\npid=" + QByteArray::number(pid) + "\nstart=" + start + "\n";
}

void writeRecord(const QString& partial, const QByteArray& record)
{
    QFile file(RecordingOwner::recordPath(partial));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(record);
}

// Another process of this machine, running until it goes.
struct OtherProcess {
    OtherProcess()
    {
        process.start("/bin/sleep", {"600"});
        process.waitForStarted();
        start = startTimeOf(process.processId());
    }
    ~OtherProcess()
    {
        process.kill();
        process.waitForFinished();
    }
    void end()
    {
        process.kill();
        process.waitForFinished();
    }
    QProcess process;
    QByteArray start;
};

} // namespace

// The lock's three answers: taken, held by another open of the file, and refused by a file system
// that keeps none, which says nothing of who holds the file.
TEST(RecordingOwnership, ALockIsTakenHeldOrNotKept)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("file");
    ASSERT_EQ(OwnFile::createNew(path), 0);
    struct Case {
        const char* what;
        int refusal;
        bool heldElsewhere;
        OwnFile::LockState expected;
    };
    const Case cases[] = {
        {"free", 0, false, OwnFile::LockState::Taken},
        {"held by another open", 0, true, OwnFile::LockState::Held},
        {"NFS without a lock manager", ENOLCK, false, OwnFile::LockState::Unavailable},
        {"refused as invalid", EINVAL, false, OwnFile::LockState::Unavailable},
        {"not supported", EOPNOTSUPP, false, OwnFile::LockState::Unavailable},
        {"refused, and another open tried too", ENOLCK, true, OwnFile::LockState::Unavailable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const LockRefusal refusal(folder.path(), c.refusal);
        OwnFile holder;
        ASSERT_TRUE(holder.open(path));
        if (c.heldElsewhere)
            holder.tryLock();
        OwnFile own;
        ASSERT_TRUE(own.open(path));
        const OwnFile::LockResult result = own.tryLock();
        EXPECT_EQ(result.state, c.expected);
        EXPECT_EQ(result.error, c.expected == OwnFile::LockState::Taken ? 0 : c.refusal ? c.refusal : EAGAIN);
        EXPECT_EQ(result.reason.isEmpty(), c.expected == OwnFile::LockState::Taken) << result.reason.toStdString();
    }
}

// What recovery makes of a left-over, by the lock its file system gives and the record of who
// wrote it: filed and playable when no one writes it, left alone, with the reason, when someone does.
TEST(RecordingOwnership, RecoveryFilesWhatNoOneWritesWhateverTheFileSystem)
{
    enum class Writer { None, LiveWriterOpen, GrowingUnrecorded };
    enum class Record { None, Ended, Running, BeforeBoot, OtherHost, Unreadable, Fifo, LinkToFifo };
    struct Case {
        const char* what;
        int refusal;
        Writer writer;
        Record record;
        Outcome expected;
    };
    const Case cases[] = {
        {"locks kept, no writer", 0, Writer::None, Record::None, Outcome::Finished},
        {"locks kept, the writer holds it", 0, Writer::LiveWriterOpen, Record::None, Outcome::InUse},
        {"locks kept, a stale record beside it", 0, Writer::None, Record::Running, Outcome::Finished},
        {"ENOLCK, its owner ended", ENOLCK, Writer::None, Record::Ended, Outcome::Finished},
        {"ENOLCK, its owner runs", ENOLCK, Writer::None, Record::Running, Outcome::InUse},
        {"ENOLCK, its owner ran before the boot", ENOLCK, Writer::None, Record::BeforeBoot, Outcome::Finished},
        {"EINVAL, its owner ended", EINVAL, Writer::None, Record::Ended, Outcome::Finished},
        {"EOPNOTSUPP, no record, not growing", EOPNOTSUPP, Writer::None, Record::None, Outcome::Finished},
        {"ENOLCK, no record, growing", ENOLCK, Writer::GrowingUnrecorded, Record::None, Outcome::InUse},
        {"ENOLCK, another host's, not growing", ENOLCK, Writer::None, Record::OtherHost, Outcome::Finished},
        {"ENOLCK, another host's, growing", ENOLCK, Writer::GrowingUnrecorded, Record::OtherHost, Outcome::InUse},
        {"ENOLCK, an unreadable record, not growing", ENOLCK, Writer::None, Record::Unreadable, Outcome::Finished},
        // Not ours to read nor to replace: both stay, and recovery goes on.
        {"ENOLCK, a FIFO in the record's place", ENOLCK, Writer::None, Record::Fifo, Outcome::InUse},
        {"ENOLCK, a link to a FIFO in the record's place", ENOLCK, Writer::None, Record::LinkToFifo, Outcome::InUse},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir folder;
        const LockRefusal refusal(folder.path(), c.refusal);
        const QString finished = folder.filePath("ScreenRecord_2026-04-05_06-07-08.mp4");
        const QString partial = ScreenRecorder::inProgressPath(finished);
        std::shared_ptr<platform::Mp4Writer> writer;
        std::atomic<bool> stop{false};
        std::thread growing;
        if (c.writer == Writer::None) {
            ASSERT_TRUE(test::leaveUnfinished(finished, 60));
        } else {
            writer = test::startFragmentedRecording(finished);
            ASSERT_TRUE(writer);
            ASSERT_TRUE(test::appendFrames(*writer, 0, 60));
            if (c.writer == Writer::GrowingUnrecorded)
                growing = std::thread([&] {
                    for (int i = 60; !stop; ++i) {
                        test::appendFrames(*writer, i, 1);
                        std::this_thread::sleep_for(33ms);
                    }
                });
        }
        OtherProcess other;
        if (c.record == Record::Ended) {
            const QByteArray record = recordOf(other.process.processId(), other.start);
            other.end();
            writeRecord(partial, record);
        } else if (c.record == Record::Running) {
            writeRecord(partial, recordOf(other.process.processId(), other.start));
        } else if (c.record == Record::BeforeBoot) {
            writeRecord(partial, recordOf(::getpid(), startTimeOf(::getpid()), {}, "00000000-0000-0000-0000-000000000000"));
        } else if (c.record == Record::OtherHost) {
            writeRecord(partial, recordOf(other.process.processId(), other.start, "elsewhere.example"));
        } else if (c.record == Record::Unreadable) {
            writeRecord(partial, "not a record");
        } else if (c.record == Record::Fifo) {
            ASSERT_EQ(::mkfifo(QFile::encodeName(RecordingOwner::recordPath(partial)).constData(), 0600), 0);
        } else if (c.record == Record::LinkToFifo) {
            ASSERT_EQ(::mkfifo(QFile::encodeName(folder.filePath("fifo")).constData(), 0600), 0);
            ASSERT_TRUE(QFile::link(folder.filePath("fifo"), RecordingOwner::recordPath(partial)));
        }
        const QByteArray before = [&] {
            QFile file(partial);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();

        const QList<ScreenRecorder::FiledRecording> filed = ScreenRecorder::recoverUnfinishedRecordings(folder.path());
        stop = true;
        if (growing.joinable())
            growing.join();
        ASSERT_EQ(filed.size(), 1);
        EXPECT_EQ(filed[0].outcome, c.expected);
        if (c.expected == Outcome::InUse) {
            EXPECT_EQ(filed[0].path.toStdString(), partial.toStdString());
            ASSERT_TRUE(filed[0].error);
            EXPECT_FALSE(filed[0].error->localizedDescription.isEmpty()) << "named with its reason";
            EXPECT_TRUE(QFile::exists(partial));
            EXPECT_FALSE(QFile::exists(finished));
            if (c.record == Record::Fifo || c.record == Record::LinkToFifo) {
                const QString kind = c.record == Record::Fifo ? "not a regular file" : "a symbolic link";
                EXPECT_TRUE(filed[0].error->localizedDescription.startsWith("its owner record is " + kind))
                    << filed[0].error->localizedDescription.toStdString();
                EXPECT_TRUE(QFileInfo(RecordingOwner::recordPath(partial)).exists() || QFileInfo(RecordingOwner::recordPath(partial)).isSymLink());
            }
            if (c.writer == Writer::LiveWriterOpen || c.record == Record::Running) {
                QFile file(partial);
                ASSERT_TRUE(file.open(QIODevice::ReadOnly));
                EXPECT_TRUE(file.readAll().startsWith(before)) << "untouched";
            }
        } else {
            EXPECT_EQ(filed[0].path.toStdString(), finished.toStdString());
            EXPECT_EQ(filed[0].frames, 56) << "eight whole fragments of 7 frames";
            EXPECT_EQ(qint64(media::videoFrames(finished).size()), filed[0].frames);
            EXPECT_FALSE(QFile::exists(partial));
            EXPECT_FALSE(QFile::exists(RecordingOwner::recordPath(partial)));
        }
        if (writer)
            writer->cancelWriting();
    }
}

// Copies of the program starting at once, on a file system without locks, take over a left-over
// whose owner ended: one of them, never two.
TEST(RecordingOwnership, OneTakeOverOfAGoneOwnerWins)
{
    QTemporaryDir folder;
    const QString partial = folder.filePath(".ScreenRecord_2026-04-05_06-07-08.mp4.part");
    ASSERT_EQ(OwnFile::createNew(partial), 0);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        QByteArray seen;
        if (round % 2) {
            OtherProcess other;
            seen = recordOf(other.process.processId(), other.start);
            other.end();
            writeRecord(partial, seen);
        } else {
            QFile::remove(RecordingOwner::recordPath(partial));
        }
        ASSERT_EQ(RecordingOwner::check(seen).verdict, round % 2 ? RecordingOwner::Verdict::Gone : RecordingOwner::Verdict::Unknown);
        constexpr int copies = 8;
        int readyPipe[2];
        ASSERT_EQ(::pipe(readyPipe), 0);
        QList<pid_t> children;
        for (int i = 0; i < copies; ++i) {
            const pid_t child = ::fork();
            if (child == 0) {
                char go;
                ::close(readyPipe[1]);
                (void)::read(readyPipe[0], &go, 1); // all start together when the pipe closes
                ::_exit(RecordingOwner::takeOver(partial, seen) ? 0 : 1);
            }
            children.append(child);
        }
        ::close(readyPipe[0]);
        ::close(readyPipe[1]);
        int winners = 0;
        pid_t winner = 0;
        for (pid_t child : children) {
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status));
            if (WEXITSTATUS(status) == 0) {
                ++winners;
                winner = child;
            }
        }
        EXPECT_EQ(winners, 1);
        EXPECT_TRUE(RecordingOwner::read(partial).contains("\npid=" + QByteArray::number(winner) + "\n"))
            << RecordingOwner::read(partial).toStdString();
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).size(), 2) << "no moved record left behind";
    }
}

// A left-over is filed under a name no one uses: a finished recording of its name stays as it was,
// and so does the name of a recording under way.
TEST(RecordingOwnership, RecoveryNeverReplacesAFinishedRecording)
{
    QTemporaryDir folder;
    const QString finished = folder.filePath("ScreenRecord_2026-04-05_06-07-08.mp4");
    ASSERT_TRUE(test::leaveUnfinished(finished, 60));
    QFile earlier(finished);
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.write("an earlier recording");
    earlier.close();
    const QString second = ScreenRecorder::numberedPath(finished, 2);
    EXPECT_EQ(QFileInfo(second).fileName().toStdString(), "ScreenRecord_2026-04-05_06-07-08 (2).mp4");
    auto underWay = test::startFragmentedRecording(second);
    ASSERT_TRUE(underWay);

    const QList<ScreenRecorder::FiledRecording> filed = ScreenRecorder::recoverUnfinishedRecordings(folder.path());
    ASSERT_EQ(filed.size(), 2);
    const auto kept = std::find_if(filed.begin(), filed.end(), [](const auto& f) { return f.outcome == Outcome::Finished; });
    ASSERT_NE(kept, filed.end());
    EXPECT_EQ(QFileInfo(kept->path).fileName().toStdString(), "ScreenRecord_2026-04-05_06-07-08 (3).mp4");
    EXPECT_EQ(qint64(media::videoFrames(kept->path).size()), 56);
    EXPECT_EQ(std::count_if(filed.begin(), filed.end(), [](const auto& f) { return f.outcome == Outcome::InUse; }), 1);
    ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
    EXPECT_EQ(earlier.readAll().toStdString(), "an earlier recording");
    underWay->cancelWriting();
}

// Half a copy into the faststart file on a file system without locks: the source's owner record
// speaks for it too. A copy its running filer writes stays; one whose filer ended goes, and the
// source is filed; an owner record whose file and owner are both gone goes as well.
TEST(RecordingOwnership, HalfACopyWithoutLocksGoesOnlyWhenItsFilerHasEnded)
{
    for (const bool filerRuns : {true, false}) {
        SCOPED_TRACE(filerRuns ? "its filer runs" : "its filer ended");
        QTemporaryDir folder;
        const LockRefusal refusal(folder.path(), ENOLCK);
        const QString finished = folder.filePath("ScreenRecord_2026-04-05_06-07-08.mp4");
        const QString partial = ScreenRecorder::inProgressPath(finished);
        ASSERT_TRUE(test::leaveUnfinished(finished, 60));
        const QString half = folder.filePath(".ScreenRecord_2026-04-05_06-07-08.mp4.faststart");
        QFile copy(half);
        ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
        copy.write("the start of a copy");
        copy.close();
        OtherProcess filer;
        writeRecord(partial, recordOf(filer.process.processId(), filer.start));
        if (!filerRuns)
            filer.end();
        const QString orphan = folder.filePath(".ScreenRecord_2026-04-05_05-00-00.mp4.part.owner");
        QFile::copy(RecordingOwner::recordPath(partial), orphan);

        const QList<ScreenRecorder::FiledRecording> filed = ScreenRecorder::recoverUnfinishedRecordings(folder.path());
        QStringList outcomes;
        for (const auto& f : filed)
            outcomes.append(QFileInfo(f.path).fileName() + (f.outcome == Outcome::InUse ? " in use" : f.outcome == Outcome::Finished ? " filed" : " other"));
        if (filerRuns) {
            EXPECT_EQ(outcomes.join(", ").toStdString(),
                      ".ScreenRecord_2026-04-05_06-07-08.mp4.faststart in use, .ScreenRecord_2026-04-05_06-07-08.mp4.part in use");
            EXPECT_TRUE(QFile::exists(half));
            EXPECT_TRUE(QFile::exists(partial));
            EXPECT_TRUE(QFile::exists(orphan)) << "its owner runs";
        } else {
            EXPECT_EQ(outcomes.join(", ").toStdString(), "ScreenRecord_2026-04-05_06-07-08.mp4 filed");
            EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).join(", ").toStdString(),
                      "ScreenRecord_2026-04-05_06-07-08.mp4");
        }
    }
}
