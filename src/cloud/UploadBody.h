#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QList>

// A request body made of byte arrays read one after the other, never joined: an upload's file goes
// out from where it is, a small read at a time, instead of being copied whole into a body first.
// Open for reading from the start; random access, so a redirected request can send it again.
class UploadBody : public QIODevice {
public:
    explicit UploadBody(QList<QByteArray> pieces, QObject* parent = nullptr);

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_size; }
    bool seek(qint64 position) override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QList<QByteArray> m_pieces;
    qint64 m_size = 0;
    qint64 m_offset = 0;
};
