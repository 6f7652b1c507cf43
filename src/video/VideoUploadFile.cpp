#include "video/VideoUploadFile.h"

#include "video/VideoExportPlan.h"
#include "video/VideoFileKind.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

const QString VideoUploadFile::changedText = QStringLiteral("Файл изменился во время загрузки");

namespace {

platform::AppError fileSystemError(const QString& description)
{
    return platform::AppError{QStringLiteral("FileSystem"), 0, description};
}

} // namespace

std::shared_ptr<VideoUploadFile> VideoUploadFile::open(const QString& path, platform::AppError* error)
{
    auto upload = std::make_shared<VideoUploadFile>();
    upload->m_file = std::make_shared<platform::RegularFile>();
    QString whyNot;
    if (!upload->m_file->open(path, -1, &whyNot)) {
        *error = fileSystemError(whyNot);
        return nullptr;
    }
    // From the descriptor, not the name: the bytes judged are the bytes sent.
    QByteArray head(VideoFileKinds::signatureLength, Qt::Uninitialized);
    ssize_t got = -1;
    do
        got = ::pread(upload->m_file->file().handle(), head.data(), static_cast<size_t>(head.size()), 0);
    while (got < 0 && errno == EINTR);
    if (got < 0) {
        *error = fileSystemError(QString::fromLocal8Bit(std::strerror(errno)));
        return nullptr;
    }
    head.truncate(got);
    const std::optional<QString> name = VideoExportPlan::uploadName(head);
    if (!name) {
        *error = platform::AppError{QStringLiteral("VideoExport"), 0, VideoExportPlan::unknownContentText};
        return nullptr;
    }
    upload->m_name = *name;
    return upload;
}

std::optional<platform::AppError> VideoUploadFile::changed() const
{
    struct stat info {};
    if (::fstat(m_file->file().handle(), &info) != 0)
        return fileSystemError(QString::fromLocal8Bit(std::strerror(errno)));
    if (info.st_size != m_file->size())
        return fileSystemError(changedText);
    return std::nullopt;
}
