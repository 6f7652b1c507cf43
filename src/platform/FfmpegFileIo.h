#pragma once

#include <cstdint>

namespace platform {

// FFmpeg's reads and seeks (AVIOContext callbacks) on a file descriptor of ours, so that FFmpeg
// works on a file that was opened and checked here and never opens one by its name.
class FfmpegFileIo {
public:
    // Up to `size` bytes into `buffer`: how many, AVERROR_EOF at the end, or an AVERROR.
    static int read(int fd, uint8_t* buffer, int size);
    // A seek with FFmpeg's `whence` (SEEK_SET, SEEK_CUR, SEEK_END, with AVSEEK_FORCE, or AVSEEK_SIZE
    // for the file's size): the new position, or an AVERROR.
    static int64_t seek(int fd, int64_t offset, int whence);
};

} // namespace platform
