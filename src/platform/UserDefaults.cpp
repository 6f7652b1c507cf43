#include "platform/UserDefaults.h"

#include "platform/RegularFile.h"
#include "platform/XdgPaths.h"

#include <QFileInfo>
#include <QSettings>
#include <QStringList>

#include <map>
#include <mutex>

namespace platform {
namespace {

std::optional<QString> rawText(const QVariant& value)
{
    if (!value.isValid())
        return std::nullopt;
    // An unquoted value with commas comes back as a list; it was one text when written by hand.
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    if (!value.canConvert<QString>())
        return std::nullopt;
    return value.toString();
}

} // namespace

struct UserDefaults::Memory {
    QString why;
    std::mutex mutex;
    QVariantMap values;
};

std::shared_ptr<UserDefaults::Memory> UserDefaults::memoryFor(const QString& path)
{
    static std::mutex mutex;
    static std::map<QString, std::shared_ptr<Memory>> leftAlone;
    std::lock_guard lock(mutex);
    if (const auto it = leftAlone.find(path); it != leftAlone.end())
        return it->second;
    // No file yet is none to keep: the first write makes it.
    if (!QFileInfo::exists(path))
        return nullptr;
    // QSettings would open it by name and wait there for a FIFO's writer, read it whole, or replace
    // what it could not read with what it holds.
    QString why;
    if (RegularFile().open(path, maxFileBytes, &why))
        return nullptr;
    auto memory = std::make_shared<Memory>();
    memory->why = why;
    leftAlone.emplace(path, memory);
    return memory;
}

UserDefaults::UserDefaults(QString filePath)
    : m_filePath(std::move(filePath))
    , m_memory(memoryFor(m_filePath))
    , m_settings(m_memory ? nullptr : std::make_shared<QSettings>(m_filePath, QSettings::IniFormat))
{
}

// QSettings writes what is still pending as the last copy ends.
UserDefaults::~UserDefaults() = default;
UserDefaults::UserDefaults(const UserDefaults&) = default;
UserDefaults& UserDefaults::operator=(const UserDefaults&) = default;

std::optional<QString> UserDefaults::whyNotRead() const
{
    return m_memory ? std::optional(m_memory->why) : std::nullopt;
}

QVariant UserDefaults::value(const QString& key) const
{
    if (!m_memory)
        return m_settings->value(key);
    std::lock_guard lock(m_memory->mutex);
    return m_memory->values.value(key);
}

void UserDefaults::setValue(const QString& key, const QVariant& value)
{
    if (!m_memory) {
        m_settings->setValue(key, value);
        return;
    }
    std::lock_guard lock(m_memory->mutex);
    m_memory->values.insert(key, value);
}

QString UserDefaults::standardFilePath()
{
    return XdgPaths::configHome() + QStringLiteral("/Kestrova/Kestrova.conf");
}

UserDefaults UserDefaults::standard()
{
    return UserDefaults(standardFilePath());
}

bool UserDefaults::contains(const QString& key) const
{
    return value(key).isValid();
}

std::optional<QString> UserDefaults::string(const QString& key) const
{
    return rawText(value(key));
}

std::optional<long long> UserDefaults::integer(const QString& key) const
{
    const auto text = rawText(value(key));
    if (!text)
        return std::nullopt;
    bool ok = false;
    const long long number = text->trimmed().toLongLong(&ok);
    return ok ? std::optional<long long>(number) : std::nullopt;
}

std::optional<bool> UserDefaults::boolean(const QString& key) const
{
    const auto text = rawText(value(key));
    if (!text)
        return std::nullopt;
    const QString t = text->trimmed().toLower();
    if (t == QLatin1String("true") || t == QLatin1String("1"))
        return true;
    if (t == QLatin1String("false") || t == QLatin1String("0"))
        return false;
    return std::nullopt;
}

void UserDefaults::setString(const QString& key, const QString& value)
{
    setValue(key, value);
}

void UserDefaults::setInteger(const QString& key, long long value)
{
    setValue(key, value);
}

void UserDefaults::setBool(const QString& key, bool value)
{
    setValue(key, value);
}

void UserDefaults::remove(const QString& key)
{
    if (!m_memory) {
        m_settings->remove(key);
        return;
    }
    std::lock_guard lock(m_memory->mutex);
    m_memory->values.remove(key);
}

bool UserDefaults::sync()
{
    if (m_memory)
        return false;
    m_settings->sync();
    return m_settings->status() == QSettings::NoError;
}

} // namespace platform
