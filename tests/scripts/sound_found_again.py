#!/usr/bin/env python3
"""Finds a program's sound again in a recording of a sink's monitor made from
the moment its sound server came back, and judges it.

    sound_found_again.py REFERENCE.wav RECORDED.raw RECORDED.times ANSWERED SONG_SECONDS

The recording is raw 44,100 Hz 16-bit stereo frames with the wall-clock time
(seconds) and size (bytes) of each packet, one "time,size" a line, as
ffprobe lists them for ffmpeg's recording of a PulseAudio source (a source
delivers nothing while its sink is idle: only the stamps tell when a frame
was heard). ANSWERED is when the server answered again (wall clock); it
plays from the recording's first packet on (a silent stream keeps its sink
running from then: a null sink just loaded has been seen to start only two
seconds after its server answers, for every stream alike). SONG_SECONDS is
where the program said its sound goes on in the song, by the clock its
pictures follow.

The first 20 ms of sound is searched for, to the bit, in the render within a
second of that place (less than the ring's two-second lap, whose stale sound
is not accepted; a song repeats itself, so the search stays near). The rest,
which a starved server may interrupt with a moment of silence, is for
tests/windows/match_sound.py.

Prints one line: how long after the server answered and after it began to
play the first sound came, and how far from the place said it sits in the
song. Exits 1 when the sound is not found, comes more than MAX_DELAY seconds
(default 1) after the server began to play, or sits more than MAX_OFFSET
seconds (default 0.1) from the place said."""
import os
import sys

# One reader and one search for both matchers.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "windows"))
from match_sound import FRAME, RATE, ZERO, find_aligned, frames_of_wav  # noqa: E402

PROBE = RATE // 50 * FRAME  # 20 ms


def packet_times(path):
    """[(first frame, wall-clock time)] of each packet."""
    packets = []
    frame = 0
    for line in open(path):
        fields = line.strip().split(",")
        if len(fields) < 2 or not fields[0] or fields[0] == "N/A":
            continue
        packets.append((frame, float(fields[0])))
        frame += int(fields[1]) // FRAME
    return packets


def wall_time(packets, frame):
    """When frame `frame` of the recording was heard."""
    start, time = packets[0]
    for first, at in packets:
        if first > frame:
            break
        start, time = first, at
    return time + (frame - start) / RATE


def main():
    reference = frames_of_wav(sys.argv[1])
    recorded = open(sys.argv[2], "rb").read()
    packets = packet_times(sys.argv[3])
    answered = float(sys.argv[4])
    said = round(float(sys.argv[5]) * RATE)
    max_delay = float(os.environ.get("MAX_DELAY", "1"))
    max_offset = float(os.environ.get("MAX_OFFSET", "0.1"))

    recorded = recorded[:len(recorded) // FRAME * FRAME]
    first = next((i for i in range(0, len(recorded), FRAME) if recorded[i:i + FRAME] != ZERO), None)
    if first is None or not packets:
        print("sound_found_again: no sound after the server came back")
        return 1
    at = find_aligned(reference, recorded[first:first + PROBE], (said - RATE) * FRAME, (said + RATE) * FRAME)
    if at < 0:
        print(f"sound_found_again: the first sound is not the render's within a second of {said / RATE:.3f} s")
        return 1
    heard = wall_time(packets, first // FRAME)
    delay = heard - packets[0][1]
    offset = (at // FRAME - said) / RATE
    print(f"sound back {delay * 1000:.0f} ms after the server began to play ({(heard - answered) * 1000:.0f} ms "
          f"after it answered), at song {at // FRAME / RATE:.3f} s ({offset * 1000:+.1f} ms from the place said)")
    if delay > max_delay:
        print(f"sound_found_again: the sound came back {delay:.2f} s after the server began to play "
              f"(at most {max_delay})")
        return 1
    if abs(offset) > max_offset:
        print(f"sound_found_again: the sound is {offset:+.3f} s from where the program said the song goes on")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
