#!/usr/bin/env python3
"""match_sound.py on made-up recordings of a made-up render: a faithful copy
with the server's gaps, silences and skips passes; sound from the ring's
next or previous lap, noise, a lost channel and silence fail."""
import os
import random
import subprocess
import sys
import tempfile

RATE = 44100
FRAME = 4
RING = 88400  # frames, the output stream's ring
here = os.path.dirname(os.path.abspath(__file__))


def wav(frames):
    return (b"RIFF" + (36 + len(frames)).to_bytes(4, "little") + b"WAVEfmt " + (16).to_bytes(4, "little") +
            bytes([1, 0, 2, 0]) + RATE.to_bytes(4, "little") + (RATE * 4).to_bytes(4, "little") +
            bytes([4, 0, 16, 0]) + b"data" + len(frames).to_bytes(4, "little") + frames)


def seconds(s):
    return int(s * RATE) * FRAME


def run(recorded, reference):
    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, "r.raw"), "wb") as f:
            f.write(recorded)
        with open(os.path.join(work, "ref.wav"), "wb") as f:
            f.write(wav(reference))
        done = subprocess.run([sys.executable, os.path.join(here, "match_sound.py"), os.path.join(work, "r.raw"),
                               os.path.join(work, "ref.wav")], capture_output=True, text=True)
        return done.returncode, done.stdout.strip()


def main():
    generator = random.Random(1)
    render = bytes(generator.getrandbits(8) for _ in range(seconds(8)))
    lead = b"\0" * seconds(0.5)
    song = render[:seconds(6)]
    block = 884 * FRAME
    at = seconds(2)
    cases = [
        ("a faithful copy", lead + song + lead, 0),
        ("gaps of silence inserted", lead + song[:at] + b"\0" * seconds(0.2) + song[at:seconds(4)] +
         b"\0" * seconds(0.05) + song[seconds(4):], 0),
        ("silence in place of a moment", lead + song[:at] + b"\0" * seconds(0.1) + song[at + seconds(0.1):], 0),
        ("a moment skipped", lead + song[:at] + song[at + seconds(0.3):], 0),
        ("a second skipped", lead + song[:at] + song[at + seconds(1.07):], 0),
        ("blocks from the ring's next lap", lead + b"".join(
            render[i + RING * FRAME:i + RING * FRAME + block] if (i // block) % 4 == 3 else render[i:i + block]
            for i in range(0, seconds(5), block)), 1),
        ("blocks from the ring's previous lap", lead + song[:seconds(2.1)] + b"".join(
            render[i - RING * FRAME:i - RING * FRAME + block] if (i // block) % 4 == 3 else render[i:i + block]
            for i in range(seconds(2.1), seconds(5), block)), 1),
        ("noise", lead + bytes(generator.getrandbits(8) for _ in range(seconds(3))), 1),
        ("the left channel only", lead + b"".join(song[i:i + 2] + b"\0\0" for i in range(0, len(song), 4)), 1),
        ("silence", b"\0" * seconds(3), 1),
    ]
    failures = 0
    for name, recorded, wanted in cases:
        status, said = run(recorded, render)
        verdict = "ok" if status == wanted else "FAIL"
        failures += verdict == "FAIL"
        print(f"{verdict}: {name}: exit {status}, wanted {wanted}: {said}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
