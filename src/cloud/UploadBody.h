#pragma once

#include "platform/RegularFile.h"

#include <QByteArray>
#include <QIODevice>
#include <QList>

#include <memory>

// A request body made of pieces read one after the other, never joined: byte arrays, and opened
// files read from their descriptors a piece at a time as the request goes out, so an upload's file
// is never copied whole into memory. Open for reading from the start; random access, so a
// redirected request can send it again.
class UploadBody : public QIODevice {
public:
    // Bytes in memory, or the whole of an opened file as large as it was when it was opened.
    struct Piece {
        Piece(QByteArray bytes = {})
            : bytes(std::move(bytes))
        {
        }
        Piece(std::shared_ptr<platform::RegularFile> file)
            : file(std::move(file))
        {
        }
        qint64 size() const { return file ? file->size() : bytes.size(); }

        QByteArray bytes;
        std::shared_ptr<platform::RegularFile> file;
    };

    explicit UploadBody(QList<Piece> pieces, QObject* parent = nullptr);

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_size; }
    bool seek(qint64 position) override;

protected:
    // A file that ends before the size it was opened with fails the read: the request then fails
    // instead of waiting for bytes that never come.
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QList<Piece> m_pieces;
    qint64 m_size = 0;
    qint64 m_offset = 0;
};
