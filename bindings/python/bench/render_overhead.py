"""What the Python module costs over the C library: the CPU time of
rendering a whole song through the module's calls, against the library's
own render calls of 16,384 frames into one buffer (about 350 calls for a
two-minute song, so that the call itself weighs nothing), in paired runs,
as the median of the rounds' ratios.

    PYTHONPATH=build/python python3 bindings/python/bench/render_overhead.py [MODULE.xm] [--rounds N]
"""

import argparse
import ctypes
import statistics
import time

import vornquix
from vornquix._library import lib


C_BLOCK = 16384
c_buffer = ctypes.create_string_buffer(C_BLOCK * 4)


def c_library(module, frames):
    player = lib.vq_player_create(module.handle, 44100)
    while lib.vq_player_render_s16(player, c_buffer, C_BLOCK) > 0:
        pass
    lib.vq_player_destroy(player)


def blocks(size, **options):
    def run(module, frames):
        for _ in vornquix.Player(module).blocks(size, **options):
            pass
    return run


def whole_array(module, frames):
    vornquix.Player(module).render_array()


def cpu_seconds(run, module, frames):
    start = time.process_time()
    run(module, frames)
    return time.process_time() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("module", nargs="?", default="data/song.xm")
    parser.add_argument("--rounds", type=int, default=11)
    arguments = parser.parse_args()
    module = vornquix.Module(arguments.module)
    frames = module.duration_frames(44100)
    variants = [
        ("Player.blocks(256) -> bytes", blocks(256)),
        ("Player.blocks(1024) -> bytes", blocks(1024)),
        ("Player.blocks(4096) -> bytes", blocks(4096)),
        ("Player.blocks(1024, numpy=True)", blocks(1024, numpy=True)),
        ("Player.render_array() (whole song)", whole_array),
    ]
    ratios = {name: [] for name, _ in variants}
    base = []
    for round_ in range(arguments.rounds):
        for name, run in variants:
            # Each variant beside a run of the library of its own, in turns.
            pair = [("c", c_library), ("python", run)]
            if round_ % 2:
                pair.reverse()
            times = {label: cpu_seconds(function, module, frames) for label, function in pair}
            ratios[name].append(times["python"] / times["c"])
            base.append(times["c"])
    seconds = frames / 44100
    print("%s: %d frames (%.1f s of song), %d rounds; the library alone: median %.3f s CPU (x%.0f real time)"
          % (arguments.module, frames, seconds, arguments.rounds, statistics.median(base),
             seconds / statistics.median(base)))
    for name, _ in variants:
        values = ratios[name]
        print("  %-36s x%.3f the library's CPU time (rounds %.3f to %.3f)"
              % (name, statistics.median(values), min(values), max(values)))


if __name__ == "__main__":
    main()
