#!/usr/bin/env python3
"""Finds a recording of 44,100 Hz 16-bit stereo sound in the render it should
be a copy of, and compares the two.

    match_sound.py RECORDED.raw REFERENCE.wav

The recording (raw frames, as parec writes them) is aligned with the render
by 20 ms of its first sound, searched for to the bit in the render, and
followed frame by frame. Silence in place of the render's frames is counted
apart: a sound server starved under load plays silence for a moment. Where
the recording becomes something else, the next 5 ms are searched for again up
to a second and a half either way (such a moment may delay the rest, or the
server may drop one to catch up: Wine's sound, starved on a busy machine, has
been seen to go silent and come back a second further on).
Sound from the ring's previous lap, two seconds back, is not accepted, nor
anything else that is not in the render to the bit.

Prints the seconds of sound compared, the share of them equal to the render
to the bit, the silent gaps and the realignments; exits 1 when that share
is below MIN_MATCHED (default 0.98) or the sound is not found at all."""
import os
import sys

FRAME = 4
RATE = 44100
CHUNK = RATE // 10 * FRAME  # compared at once while all is well
PROBE = RATE // 200 * FRAME  # searched for to realign
REALIGN = RATE * 3 // 2 * FRAME  # how far either way; short of the ring's two seconds
ZERO = b"\0" * FRAME


def frames_of_wav(path):
    data = open(path, "rb").read()
    at = 12
    while at + 8 <= len(data):
        size = int.from_bytes(data[at + 4:at + 8], "little")
        if data[at:at + 4] == b"data":
            return data[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    sys.exit(f"{os.path.basename(sys.argv[0])}: no data chunk in {path}")


def find_aligned(haystack, needle, start=0, end=None):
    """The first offset of needle at a whole frame in [start, end), or -1."""
    at = haystack.find(needle, max(start, 0), end)
    while at >= 0 and at % FRAME != 0:
        at = haystack.find(needle, at + 1, end)
    return at


def equal_frames(a, b):
    """How many whole frames a and b share from their start."""
    low, high = 0, min(len(a), len(b)) // FRAME
    while low < high:  # the longest equal prefix, by halves
        middle = (low + high + 1) // 2
        if a[:middle * FRAME] == b[:middle * FRAME]:
            low = middle
        else:
            high = middle - 1
    return low


def main():
    recorded = open(sys.argv[1], "rb").read()
    # The silence after the end is no gap.
    recorded = recorded.rstrip(b"\0")
    recorded = recorded[:(len(recorded) + FRAME - 1) // FRAME * FRAME]
    recorded += b"\0" * ((-len(recorded)) % FRAME)
    reference = frames_of_wav(sys.argv[2])
    minimum = float(os.environ.get("MIN_MATCHED", "0.98"))
    first = next((i for i in range(0, len(recorded), FRAME) if recorded[i:i + FRAME] != ZERO), None)
    if first is None:
        print("match_sound: the recording is silent")
        return 1
    # A start under load may stutter: up to three seconds in.
    at = -1
    for start in range(first, min(first + 3 * RATE * FRAME, len(recorded)), PROBE):
        at = find_aligned(reference, recorded[start:start + 4 * PROBE])
        if at >= 0:
            first = start
            break
    if at < 0:
        print(f"match_sound: none of the first 3 s of sound ({first // FRAME} frames in) is in the render")
        return 1
    shift = at - first
    matched = unmatched = silent = realigned = 0
    position = first
    end = len(recorded)
    while position + FRAME <= end and position + shift + FRAME <= len(reference):
        expected = position + shift
        piece = recorded[position:position + CHUNK]
        if piece == reference[expected:expected + CHUNK]:
            matched += len(piece) // FRAME
            position += len(piece)
            continue
        # Frame by frame: the render's, silence the server put in its place,
        # or a run of something else, which is looked for again nearby.
        wrong = 0
        while position + FRAME <= end and position + shift + FRAME <= len(reference) and wrong < 64:
            frame = recorded[position:position + FRAME]
            if frame == reference[position + shift:position + shift + FRAME]:
                matched += 1
                wrong = 0
            elif frame == ZERO:
                silent += 1
            else:
                wrong += 1
            position += FRAME
        if wrong < 64:
            continue
        position -= wrong * FRAME
        expected = position + shift
        again = find_aligned(reference, recorded[position:position + PROBE], expected - REALIGN,
                             expected + REALIGN + PROBE)
        if again >= 0 and again != expected:
            shift = again - position
            realigned += 1
        else:
            unmatched += wrong
            position += wrong * FRAME
    compared = matched + unmatched
    share = matched / compared if compared else 0.0
    print(f"match_sound: {compared / RATE:.1f} s of sound compared from {(at // FRAME) / RATE:.3f} s into the "
          f"render, {share:.2%} equal to the bit; {silent / RATE:.3f} s of silence in its place, {realigned} realignments, "
          f"which moved it {(shift - (at - first)) // FRAME / RATE:+.3f} s in the render")
    return 0 if compared > 0 and share >= minimum else 1


if __name__ == "__main__":
    sys.exit(main())
