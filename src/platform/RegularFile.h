#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <optional>

namespace platform {

// A file from the program's folders, read only when it is what its name promises: a regular file,
// checked on the descriptor that was opened, not on the name, which may be swapped meanwhile. The
// open never blocks, so a FIFO or a device put in a file's place cannot hold it. Links are followed:
// a link to a regular file is read, a link to a FIFO or to /dev/zero is not.
class RegularFile {
public:
    // Opens `path` for reading when it is a regular file of at most `maxBytes` (no bound when
    // negative); false, with the reason in `whyNot` ("not a regular file (a FIFO)", "larger than N
    // bytes", or what the system said), otherwise.
    bool open(const QString& path, qint64 maxBytes = -1, QString* whyNot = nullptr);
    bool isOpen() const { return m_file.isOpen(); }
    // The size the descriptor had when it was opened.
    qint64 size() const { return m_size; }
    // Reads from the opened descriptor: the file as it was judged, not whatever has the name now.
    QFile& file() { return m_file; }
    // The whole file, read within the bound `maxBytes` (at least 0): never more, even when the file
    // grows meanwhile; nothing, with the reason, when it cannot be opened or read.
    static std::optional<QByteArray> read(const QString& path, qint64 maxBytes, QString* whyNot = nullptr);
    // A descriptor open for appending to `name` (as QFile::encodeName gives it) when it is a regular
    // file, checked as open() does; -1, with the reason in `whyNot`, otherwise. Never creates the file.
    static int openToAppend(const QByteArray& name, QString* whyNot = nullptr);
    // What kind of entry `mode` (st_mode) describes, in words for a log: "a FIFO", "a directory" ...
    static QString kindName(unsigned mode);

private:
    QFile m_file;
    qint64 m_size = 0;
};

} // namespace platform
