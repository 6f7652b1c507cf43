#include "platform/FfmpegFileIo.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

#include <cerrno>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

namespace platform {

int FfmpegFileIo::read(int fd, uint8_t* buffer, int size)
{
    for (;;) {
        const ssize_t got = ::read(fd, buffer, static_cast<size_t>(size));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return AVERROR(errno);
        return got == 0 ? AVERROR_EOF : static_cast<int>(got);
    }
}

int64_t FfmpegFileIo::seek(int fd, int64_t offset, int whence)
{
    if (whence & AVSEEK_SIZE) {
        struct stat info {};
        return ::fstat(fd, &info) == 0 ? int64_t(info.st_size) : AVERROR(errno);
    }
    whence &= ~AVSEEK_FORCE;
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END)
        return AVERROR(EINVAL);
    const off_t target = ::lseek(fd, static_cast<off_t>(offset), whence);
    return target < 0 ? AVERROR(EINVAL) : int64_t(target);
}

} // namespace platform
