// The running copy's reopen socket as a second start meets it: after a crowd of idle clients, after
// running out of descriptors, with clients that never finish their request.
#include "platform/SingleInstanceLock.h"

#include "support/TestSupport.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace std::chrono_literals;
using platform::SingleInstanceLock;

namespace {

const QString kIdentifier = QStringLiteral("app.kestrova.Kestrova");
const QByteArray kReopen = QByteArrayLiteral("reopen\n");

// This process's soft descriptor limit for one test; the old one comes back afterwards.
class DescriptorLimit {
public:
    explicit DescriptorLimit(rlim_t soft)
    {
        m_savedOk = ::getrlimit(RLIMIT_NOFILE, &m_saved) == 0;
        rlimit next = m_saved;
        next.rlim_cur = soft;
        m_ok = m_savedOk && soft <= m_saved.rlim_max && ::setrlimit(RLIMIT_NOFILE, &next) == 0;
    }
    ~DescriptorLimit()
    {
        if (m_savedOk)
            ::setrlimit(RLIMIT_NOFILE, &m_saved);
    }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;
    bool ok() const { return m_ok; }
    rlim_t hardLimit() const { return m_saved.rlim_max; }

private:
    rlimit m_saved {};
    bool m_savedOk = false;
    bool m_ok = false;
};

bool isFifo(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISFIFO(info.st_mode);
}

int openDescriptors()
{
    // The listing's own descriptor is one of the entries; it cancels out between two counts.
    return static_cast<int>(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size());
}

// A client in this process. It connects without blocking: the server answers from this thread's
// event loop, which does not run until the test waits.
class RawClient {
public:
    explicit RawClient(const QString& path)
    {
        const QByteArray name = QFile::encodeName(path);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        if (static_cast<size_t>(name.size()) >= sizeof(address.sun_path))
            return;
        std::memcpy(address.sun_path, name.constData(), name.size() + 1);
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        m_connected = m_fd >= 0 && ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return m_connected; }
    bool send(const QByteArray& bytes) const
    {
        return bytes.isEmpty() || ::send(m_fd, bytes.constData(), bytes.size(), MSG_NOSIGNAL) == bytes.size();
    }
    // True once the server has closed its end.
    bool hungUp() const
    {
        char byte = 0;
        const ssize_t n = ::recv(m_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }

private:
    int m_fd = -1;
    bool m_connected = false;
};

// Other processes' idle clients: connects `count` times, says nothing, holds them until its input
// closes (the test ends or dies) or two minutes pass. Prints how many connected and how many failed.
const char* const kIdleCrowd = R"PY(
import resource, signal, socket, sys
path, count = sys.argv[1], int(sys.argv[2])
signal.alarm(120)
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
want = count + 64
if hard != resource.RLIM_INFINITY and hard < want:
    print("limit", hard, flush=True)
    sys.exit(3)
resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))
held, failed = [], 0
for _ in range(count):
    # Blocking: a full backlog makes the connect wait rather than fail.
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        s.connect(path)
        held.append(s)
    except OSError:
        s.close()
        failed += 1
print(len(held), failed, flush=True)
sys.stdin.read()
)PY";

class ReopenSocket : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_hadRuntime = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
        m_savedRuntime = qgetenv("XDG_RUNTIME_DIR");
        ASSERT_TRUE(m_runtime.isValid());
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
        m_lock = std::make_unique<SingleInstanceLock>(kIdentifier);
        ASSERT_EQ(m_lock->tryAcquire(), SingleInstanceLock::Result::acquired) << m_lock->errorText().toStdString();
        ASSERT_TRUE(m_lock->listenForReopen(&m_context, [this] { ++m_reopened; })) << m_lock->errorText().toStdString();
    }
    void TearDown() override
    {
        m_lock.reset();
        if (m_hadRuntime)
            qputenv("XDG_RUNTIME_DIR", m_savedRuntime);
        else
            qunsetenv("XDG_RUNTIME_DIR");
    }

    QString socketPath() const { return m_lock->socketPath(); }

    // A second start's hand-over, on a thread of its own as from another process, while this
    // thread's event loop serves the socket. True when it got through and the reopen ran.
    bool secondStartReaches()
    {
        const int before = m_reopened;
        const SingleInstanceLock second(kIdentifier);
        auto handOver = std::async(std::launch::async, [&second] { return second.notifyRunningInstance(10s); });
        test::waitUntil([&] { return handOver.wait_for(0s) == std::future_status::ready; }, 40s);
        return handOver.get() && test::waitUntil([&] { return m_reopened > before; }, 10s);
    }

    QTemporaryDir m_runtime;
    QObject m_context;
    std::unique_ptr<SingleInstanceLock> m_lock;
    int m_reopened = 0;

private:
    bool m_hadRuntime = false;
    QByteArray m_savedRuntime;
};

// Whatever is at the lock's name but a regular file is none of our copies' locks: it is removed,
// without being read (a FIFO would hold the read for good), and the lock is taken in its place;
// what cannot be removed leaves the check unavailable. A lock file a dead copy left is taken over.
TEST(SingleInstanceLock, AnythingButARegularFileAtTheLocksNameIsNoLock)
{
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    const QString lock = runtime.path() + "/" + kIdentifier + ".lock";
    const QString fifo = runtime.path() + "/fifo";
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    struct Case {
        const char* name;
        std::function<bool()> make;
        SingleInstanceLock::Result result;
    };
    const Case cases[] = {
        {"a FIFO", [&] { return ::mkfifo(QFile::encodeName(lock).constData(), 0600) == 0; }, SingleInstanceLock::Result::acquired},
        {"a link to a FIFO", [&] { return QFile::link(fifo, lock); }, SingleInstanceLock::Result::acquired},
        {"a socket", [&] {
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address {};
             address.sun_family = AF_UNIX;
             std::strncpy(address.sun_path, QFile::encodeName(lock).constData(), sizeof address.sun_path - 1);
             const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
             ::close(fd);
             return bound;
         }, SingleInstanceLock::Result::acquired},
        {"an empty folder", [&] { return QDir().mkdir(lock); }, SingleInstanceLock::Result::acquired},
        {"a lock file of a copy that is gone",
         [&] { return test::writeFile(lock, "999999999\nkestrova\n" + QSysInfo::machineHostName().toUtf8() + "\n"); },
         SingleInstanceLock::Result::acquired},
        {"a folder with a file in it", [&] { return QDir().mkdir(lock) && test::writeFile(lock + "/file", "x"); },
         SingleInstanceLock::Result::unavailable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.make());
        QElapsedTimer clock;
        clock.start();
        {
            SingleInstanceLock instance(kIdentifier);
            EXPECT_EQ(instance.tryAcquire(), c.result) << instance.errorText().toStdString();
            EXPECT_LT(clock.elapsed(), 2000);
            if (c.result == SingleInstanceLock::Result::acquired) {
                EXPECT_TRUE(instance.isHeld());
                EXPECT_TRUE(QFileInfo(lock).isFile() && !QFileInfo(lock).isSymLink());
            } else {
                EXPECT_EQ(instance.errorText(), lock + " is a directory, not a lock file, and cannot be removed");
                EXPECT_TRUE(QFileInfo(lock + "/file").isFile());
            }
        }
        QDir(lock).removeRecursively();
        QFile::remove(lock);
    }
    EXPECT_TRUE(isFifo(fifo)) << "the link's target is left alone";
    qputenv("XDG_RUNTIME_DIR", savedRuntime);
}

TEST_F(ReopenSocket, ThousandIdleClientsLeaveItReachable)
{
    constexpr int kClients = 1100;
    // The descriptor limit a desktop session usually gives a program. The idle clients are another
    // process's, with a limit of their own.
    DescriptorLimit limit(1024);
    if (!limit.ok())
        GTEST_SKIP() << "cannot set a descriptor limit of 1024 (hard limit " << limit.hardLimit() << ")";
    const int before = openDescriptors();

    QProcess crowd;
    crowd.start(QStringLiteral("/usr/bin/python3"), {"-c", kIdleCrowd, socketPath(), QString::number(kClients)});
    ASSERT_TRUE(crowd.waitForStarted(10000));
    int peak = 0;
    const bool reported = test::waitUntil([&] {
        peak = std::max(peak, openDescriptors() - before);
        return crowd.canReadLine() || crowd.state() == QProcess::NotRunning;
    }, 90s);
    const QList<QByteArray> counts = crowd.readLine().trimmed().split(' ');
    if (counts.value(0) == "limit")
        GTEST_SKIP() << "the client process cannot hold " << kClients << " sockets (hard limit " << counts.value(1).toStdString() << ")";
    EXPECT_TRUE(reported);
    ASSERT_EQ(counts.size(), 2) << "the client process said nothing";
    EXPECT_EQ(counts[0].toInt(), kClients) << "connected";
    EXPECT_EQ(counts[1].toInt(), 0) << "refused";
    // A bounded number of clients wait to be heard; the rest were let go.
    peak = std::max(peak, openDescriptors() - before);
    EXPECT_LE(peak, 32 + 16);

    EXPECT_TRUE(QFileInfo::exists(socketPath()));
    EXPECT_TRUE(secondStartReaches());

    crowd.closeWriteChannel();
    if (!crowd.waitForFinished(10000))
        crowd.kill();
    crowd.waitForFinished(5000);
}

TEST_F(ReopenSocket, RunningOutOfDescriptorsOnlyPausesAccepting)
{
    RawClient client(socketPath());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send(kReopen));
    {
        // The client waits in the backlog while every descriptor is taken; nothing here may open
        // one until they are given back.
        DescriptorLimit limit(static_cast<rlim_t>(openDescriptors() + 64));
        ASSERT_TRUE(limit.ok());
        const int spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(spare, 0);
        std::vector<int> taken;
        for (int fd; (fd = ::fcntl(spare, F_DUPFD_CLOEXEC, 0)) >= 0;)
            taken.push_back(fd);
        const int exhausted = errno;
        // A closed server removes its socket file at once; give it the chance to.
        test::waitUntil([&] { return !QFileInfo::exists(socketPath()); }, 1s);
        const bool socketStayed = QFileInfo::exists(socketPath());
        for (const int fd : taken)
            ::close(fd);
        ::close(spare);
        EXPECT_EQ(exhausted, EMFILE);
        EXPECT_TRUE(socketStayed);
    }
    EXPECT_TRUE(test::waitUntil([&] { return m_reopened == 1; }, 10s)) << "the waiting client was not heard";
    EXPECT_TRUE(test::waitUntil([&] { return client.hungUp(); }, 10s));
    EXPECT_TRUE(QFileInfo::exists(socketPath()));
    EXPECT_TRUE(secondStartReaches());
}

TEST_F(ReopenSocket, ClientsThatNeverFinishTheirRequestAreHungUp)
{
    const struct {
        const char* what;
        QByteArray sent;
    } cases[] = {
        {"nothing", {}},
        {"half a request", QByteArrayLiteral("reo")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawClient client(socketPath());
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.send(c.sent));
        EXPECT_TRUE(test::waitUntil([&] { return client.hungUp(); }, 15s));
    }
    EXPECT_EQ(m_reopened, 0);
    EXPECT_TRUE(secondStartReaches());
}

} // namespace
