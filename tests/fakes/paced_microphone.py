#!/usr/bin/python3
"""A microphone with a clock of its own, for PulseAudio's module-pipe-source.

Writes signed 16-bit stereo samples into the source's FIFO at `rate` x `factor` frames per second of
the monotonic clock (the clock steady_clock and Python's time.monotonic read): with a factor of
1.002 the microphone's clock runs 0.2 % fast. The sound is silence with a short 1 kHz beep whose
start falls on the monotonic times `--beeps-from` + k x `--beep-every`. A line "pause SECONDS" on
its standard input makes the microphone deliver nothing from then on for that long: those samples
are never written, as a device that drops out loses them.

A device nobody records from keeps no backlog: while the FIFO already holds a tenth of a second
(the source is not reading), new samples are dropped, not queued.

Stops by itself after `--seconds` or when its standard input closes (the test that started it has
gone). Prints "started <monotonic start>" once it runs, then at the end "wrote <frames> <seconds> dropped
<frames>".
"""

import argparse
import array
import errno
import fcntl
import math
import os
import resource
import select
import sys
import termios
import time

CHANNELS = 2
BYTES_PER_FRAME = 2 * CHANNELS
# Samples go out every 5 ms: a FIFO write of at most PIPE_BUF bytes is atomic, and whole frames
# never split.
PERIOD = 0.005
BEEP_SECONDS = 0.030
BEEP_HZ = 1000.0
AMPLITUDE = 12000


def run_ahead_of_the_machine():
    """A device captures on its own clock whatever the machine does, and the pipe source times what
    it reads by when it reads it: a writer held back by a loaded machine would put its samples late.
    So the writer takes the processor before the suite's work: real-time where allowed, with a limit
    of CPU time between two sleeps that ends it should it ever spin; else at the sound server's own
    raised priority; else as it is."""
    try:
        limit = int(0.2 * 1e6)  # microseconds
        resource.setrlimit(resource.RLIMIT_RTTIME, (limit, limit))
        os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(1))
        return
    except (AttributeError, OSError, ValueError):
        pass
    try:
        os.setpriority(os.PRIO_PROCESS, 0, -11)
    except OSError:
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("fifo")
    parser.add_argument("--rate", type=int, default=48000)
    parser.add_argument("--factor", type=float, default=1.0)
    parser.add_argument("--beeps-from", type=float, default=None)
    parser.add_argument("--beep-every", type=float, default=1.0)
    parser.add_argument("--seconds", type=float, default=600.0)
    args = parser.parse_args()

    pauses = []

    deadline = time.monotonic() + 10
    fd = -1
    while fd < 0:
        try:
            fd = os.open(args.fifo, os.O_WRONLY | os.O_NONBLOCK)
        except OSError:
            if time.monotonic() > deadline:
                print("no reader on " + args.fifo, flush=True)
                return 1
            time.sleep(0.01)

    run_ahead_of_the_machine()
    frames_per_second = args.rate * args.factor
    beep_frames = int(BEEP_SECONDS * args.rate)
    beep = array.array("h")
    for i in range(beep_frames):
        # A raised-cosine envelope: the beep's energy is centred on its middle.
        envelope = 0.5 - 0.5 * math.cos(2 * math.pi * (i + 0.5) / beep_frames)
        value = int(AMPLITUDE * envelope * math.sin(2 * math.pi * BEEP_HZ * i / args.rate))
        beep.extend((value, value))
    beep_bytes = beep.tobytes()
    silence = bytes(BYTES_PER_FRAME * int(args.rate * PERIOD * 4 + 16))

    def beep_start(k):
        return math.ceil((args.beeps_from + k * args.beep_every - start) * frames_per_second)

    def samples(first, count):
        """The bytes of frames [first, first + count)."""
        out = bytearray(silence[: count * BYTES_PER_FRAME]) if count * BYTES_PER_FRAME <= len(silence) \
            else bytearray(count * BYTES_PER_FRAME)
        if args.beeps_from is None:
            return out
        # The beeps that overlap the range.
        t_first = start + first / frames_per_second
        k = max(0, math.floor((t_first - args.beeps_from) / args.beep_every) - 1)
        while True:
            b = beep_start(k)
            if b >= first + count:
                break
            lo = max(first, b)
            hi = min(first + count, b + beep_frames)
            if lo < hi:
                out[(lo - first) * BYTES_PER_FRAME:(hi - first) * BYTES_PER_FRAME] = \
                    beep_bytes[(lo - b) * BYTES_PER_FRAME:(hi - b) * BYTES_PER_FRAME]
            k += 1
        return out

    def paused(t):
        return any(a <= t < b for a, b in pauses)

    start = time.monotonic()
    print("started %.6f" % start, flush=True)
    written = 0   # frames that reached the FIFO
    dropped = 0   # frames not written while nobody read
    commands = b""
    next_frame = 0
    queued = array.array("i", [0])
    end = start + args.seconds
    while True:
        now = time.monotonic()
        if now >= end:
            break
        if select.select([0], [], [], 0)[0]:
            got = os.read(0, 4096)
            if not got:
                break
            commands += got
            while b"\n" in commands:
                line, commands = commands.split(b"\n", 1)
                words = line.split()
                if len(words) == 2 and words[0] == b"pause":
                    pauses.append((now, now + float(words[1])))
        due = int((now - start) * frames_per_second)
        while next_frame < due:
            count = min(due - next_frame, 4096 // BYTES_PER_FRAME)
            t = start + next_frame / frames_per_second
            # A pause takes exactly its own samples: no write crosses its start or end.
            for a, b in pauses:
                for edge in (a, b):
                    if edge > t:
                        count = min(count, max(1, math.ceil((edge - start) * frames_per_second) - next_frame))
            keep = not paused(t)
            if keep:
                fcntl.ioctl(fd, termios.FIONREAD, queued)
                keep = queued[0] < BYTES_PER_FRAME * args.rate * 0.1
            if keep:
                try:
                    os.write(fd, samples(next_frame, count))
                    written += count
                except OSError as e:
                    if e.errno not in (errno.EAGAIN, errno.EPIPE):
                        raise
                    dropped += count
            elif not paused(t):
                dropped += count
            next_frame += count
        time.sleep(max(0.0, start + (math.floor((time.monotonic() - start) / PERIOD) + 1) * PERIOD - time.monotonic()))
    print("wrote %d %.6f dropped %d" % (written, time.monotonic() - start, dropped), flush=True)
    os.close(fd)
    return 0


if __name__ == "__main__":
    sys.exit(main())
