#include "platform/SingleInstanceLock.h"

#include "platform/Console.h"
#include "platform/RegularFile.h"
#include "platform/XdgPaths.h"

#include <QFile>
#include <QLocalSocket>
#include <QLockFile>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {
namespace {

// The one request there is; anything else on the socket is ignored.
const QByteArray kReopen = QByteArrayLiteral("reopen\n");

// A second start sends its request right after connecting; 2 s leaves a loaded machine room, and
// clients that say nothing cannot pile up.
constexpr std::chrono::milliseconds kRequestTime {2000};
// More clients than that at once are not starts of the program; the oldest make way.
constexpr int kMaxWaitingClients = 32;
// Retried five times a second while descriptors run short: soon enough for a person starting the
// program, rare enough not to spin.
constexpr std::chrono::milliseconds kAcceptRetry {200};
constexpr int kBacklog = 64;
constexpr int kAcceptsPerWakeUp = 16;

// What is at `path` when it is anything but a regular file ("a FIFO", "a symbolic link" ...).
std::optional<QString> notARegularFile(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || S_ISREG(info.st_mode))
        return std::nullopt;
    return RegularFile::kindName(info.st_mode);
}

} // namespace

SingleInstanceLock::SingleInstanceLock(const QString& identifier)
{
    // A lock or socket in a folder another user can write to is theirs to forge or replace.
    QStringList refused;
    const QString folder = XdgPaths::runtimeDir(&refused);
    for (const QString& line : std::as_const(refused))
        Console::printLine(QStringLiteral("Runtime folder not used: ") + line);
    if (folder.isEmpty()) {
        m_errorText = QStringLiteral("no private runtime folder: ") + refused.join(QStringLiteral("; "));
        Console::printLine(QStringLiteral("No private runtime folder: running without the single-instance check"));
        return;
    }
    m_filePath = folder + QLatin1Char('/') + identifier + QStringLiteral(".lock");
    m_socketPath = folder + QLatin1Char('/') + identifier + QStringLiteral(".socket");
    m_lock = std::make_unique<QLockFile>(m_filePath);
    // Never stale by age: a copy that has run for hours still holds it. A lock whose process is
    // gone is still recognised as stale, by its PID.
    m_lock->setStaleLockTime(0);
}

SingleInstanceLock::~SingleInstanceLock()
{
    stopListening();
}

SingleInstanceLock::Result SingleInstanceLock::tryAcquire()
{
    if (!m_lock)
        return Result::unavailable;
    if (m_lock->isLocked())
        return Result::acquired;
    // None of our copies makes anything but a regular file there: a link would be read as the lock
    // of whatever it names, and a FIFO would hold the reading of it until a writer came.
    if (const std::optional<QString> kind = notARegularFile(m_filePath)) {
        const QByteArray name = QFile::encodeName(m_filePath);
        if (::unlink(name.constData()) != 0 && ::rmdir(name.constData()) != 0) {
            m_errorText = QStringLiteral("%1 is %2, not a lock file, and cannot be removed").arg(m_filePath, *kind);
            return Result::unavailable;
        }
        Console::printLine(QStringLiteral("Removed %1: %2, not a lock file").arg(m_filePath, *kind));
    }
    if (m_lock->tryLock(0))
        return Result::acquired;
    switch (m_lock->error()) {
    case QLockFile::LockFailedError:
        return Result::heldByAnother;
    case QLockFile::PermissionError:
        m_errorText = QStringLiteral("no permission to create ") + m_filePath;
        return Result::unavailable;
    case QLockFile::NoError:
    case QLockFile::UnknownError:
        break;
    }
    m_errorText = QStringLiteral("could not create ") + m_filePath;
    return Result::unavailable;
}

bool SingleInstanceLock::isHeld() const
{
    return m_lock && m_lock->isLocked();
}

} // namespace platform

namespace platform {

bool SingleInstanceLock::listenForReopen(QObject* context, std::function<void()> onReopen)
{
    if (!isHeld()) {
        m_errorText = QStringLiteral("the instance lock is not held");
        return false;
    }
    if (m_listenDescriptor < 0 && !listen())
        return false;
    m_reopenHandlers.push_back({QPointer<QObject>(context), std::move(onReopen)});
    return true;
}

// Our own listening socket rather than QLocalServer's: that one closes itself, socket file and all,
// on the first failed accept, and the process runs out of descriptors easily enough.
bool SingleInstanceLock::listen()
{
    const auto fail = [this](const QString& why) {
        m_errorText = QStringLiteral("could not listen on ") + m_socketPath + QStringLiteral(": ") + why;
        return false;
    };
    const QByteArray path = QFile::encodeName(m_socketPath);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (static_cast<size_t>(path.size()) >= sizeof(address.sun_path))
        return fail(QStringLiteral("the path is too long"));
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()) + 1);

    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return fail(qt_error_string(errno));
    // We hold the lock, so a socket file there is one a dead copy left behind.
    ::unlink(path.constData());
    if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(descriptor);
        return fail(qt_error_string(error));
    }
    // Only this user may connect (the runtime folder is private as well), set before listen() lets
    // anyone in.
    if (::chmod(path.constData(), S_IRUSR | S_IWUSR) != 0 || ::listen(descriptor, kBacklog) != 0) {
        const int error = errno;
        ::close(descriptor);
        ::unlink(path.constData());
        return fail(qt_error_string(error));
    }
    m_listenDescriptor = descriptor;
    m_clientOwner = std::make_unique<QObject>();
    m_acceptNotifier = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
    QObject::connect(m_acceptNotifier.get(), &QSocketNotifier::activated, m_acceptNotifier.get(), [this] { acceptClients(); });
    return true;
}

void SingleInstanceLock::acceptClients()
{
    // A few at a time: a crowd of connections must not keep the event loop from everything else.
    for (int i = 0; i < kAcceptsPerWakeUp; ++i) {
        const int descriptor = ::accept4(m_listenDescriptor, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (descriptor >= 0) {
            adoptClient(descriptor);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return;
        // Out of descriptors (EMFILE, ENFILE) or memory: the connection stays in the backlog and
        // the notifier would fire again at once, so accepting rests a moment and tries again.
        QSocketNotifier* notifier = m_acceptNotifier.get();
        notifier->setEnabled(false);
        QTimer::singleShot(kAcceptRetry, notifier, [notifier] { notifier->setEnabled(true); });
        return;
    }
}

void SingleInstanceLock::adoptClient(int descriptor)
{
    // A new client is more likely a start that is waiting than the oldest one is.
    while (m_clients.size() >= static_cast<size_t>(kMaxWaitingClients))
        dropClient(m_clients.front());
    auto* client = new QLocalSocket(m_clientOwner.get());
    if (!client->setSocketDescriptor(descriptor)) {
        ::close(descriptor);
        delete client;
        return;
    }
    m_clients.push_back(client);
    QObject::connect(client, &QLocalSocket::readyRead, client, [this, client] { serveClient(client); });
    QObject::connect(client, &QLocalSocket::disconnected, client, [this, client] { dropClient(client); });
    QTimer::singleShot(kRequestTime, client, [this, client] { dropClient(client); });
}

void SingleInstanceLock::serveClient(QLocalSocket* client)
{
    if (client->bytesAvailable() < kReopen.size())
        return;
    const QByteArray request = client->read(kReopen.size());
    // Hung up before the handlers run: one of them may open a window and its nested event loop.
    dropClient(client);
    if (request != kReopen)
        return;
    const std::vector<ReopenHandler> handlers = m_reopenHandlers;
    for (const ReopenHandler& handler : handlers)
        if (handler.context && handler.run)
            handler.run();
}

void SingleInstanceLock::dropClient(QLocalSocket* client)
{
    const auto it = std::find(m_clients.begin(), m_clients.end(), client);
    if (it == m_clients.end())
        return;
    m_clients.erase(it);
    // Closes the descriptor now; the object goes once its signal handlers have returned.
    client->abort();
    client->deleteLater();
}

void SingleInstanceLock::stopListening()
{
    if (m_listenDescriptor < 0)
        return;
    m_acceptNotifier.reset();
    m_clients.clear();
    m_clientOwner.reset();
    ::close(m_listenDescriptor);
    m_listenDescriptor = -1;
    ::unlink(QFile::encodeName(m_socketPath).constData());
}

bool SingleInstanceLock::notifyRunningInstance(std::chrono::milliseconds timeout) const
{
    if (m_socketPath.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    const int ms = static_cast<int>(timeout.count());
    if (!socket.waitForConnected(ms))
        return false;
    socket.write(kReopen);
    if (!socket.waitForBytesWritten(ms))
        return false;
    // The running copy hangs up once it has read the request.
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(ms);
    return true;
}

} // namespace platform
