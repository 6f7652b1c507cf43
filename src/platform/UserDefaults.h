#pragma once

#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

class QSettings;

namespace platform {

// Key-value settings of the user in an INI file (keys at top level). Typed reads tell an absent key
// (nullopt) from a stored value; a value of the wrong form also reads as nullopt.
//
// Changes are kept in memory, where every reader in the process sees them, and written to the file
// together: by sync(), or when the last copy of the object ends (a failure then goes unseen).
//
// A file that is there but cannot be read as settings (no regular file, one past maxFileBytes, one
// that cannot be opened) is left untouched for the rest of the process: it is never read, nor
// replaced by a write; the settings of that path start from nothing and stay in memory, and sync()
// fails.
class UserDefaults {
public:
    // Settings are a few dozen short keys.
    static constexpr qint64 maxFileBytes = 1024 * 1024;

    explicit UserDefaults(QString filePath);
    ~UserDefaults();
    UserDefaults(const UserDefaults&);
    UserDefaults& operator=(const UserDefaults&);

    // $XDG_CONFIG_HOME/Kestrova/Kestrova.conf, resolved at each call.
    static UserDefaults standard();
    static QString standardFilePath();

    QString filePath() const { return m_filePath; }
    // Why the file is left untouched, when it is.
    std::optional<QString> whyNotRead() const;

    bool contains(const QString& key) const;
    std::optional<QString> string(const QString& key) const;
    std::optional<long long> integer(const QString& key) const;
    std::optional<bool> boolean(const QString& key) const;

    void setString(const QString& key, const QString& value);
    void setInteger(const QString& key, long long value);
    void setBool(const QString& key, bool value);
    void remove(const QString& key);

    // Writes the changes made so far to the file in one go; false when it could not be written
    // (the changes then stay pending).
    bool sync();

private:
    struct Memory;
    // The settings kept in place of the file at `path` when it is left untouched; none when it
    // may be used. Decided at the first look at each path, for the life of the process.
    static std::shared_ptr<Memory> memoryFor(const QString& path);
    QVariant value(const QString& key) const;
    void setValue(const QString& key, const QVariant& value);

    QString m_filePath;
    std::shared_ptr<Memory> m_memory;     // the file is left untouched
    std::shared_ptr<QSettings> m_settings; // otherwise
};

} // namespace platform
