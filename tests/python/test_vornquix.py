"""The Python module against the C library's own tool: vornquix-render's
samples, seeks, the loader's reasons and reports, levels and pattern text.
Run by tests/scripts/python.sh with the build's module on PYTHONPATH."""

import os
import struct
import subprocess

import pytest

import vornquix

BUILD = os.environ["VORNQUIX_BUILD_DIR"]
SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SONG = os.path.join(SOURCE, "data", "song.xm")
CORPUS = os.path.join(SOURCE, "fuzz", "corpus")
RENDER = os.path.join(BUILD, "vornquix-render")


def wav_samples(path):
    """The bytes of a WAV file's data chunk."""
    with open(path, "rb") as f:
        data = f.read()
    position = 12
    while position < len(data):
        chunk, size = data[position:position + 4], struct.unpack("<I", data[position + 4:position + 8])[0]
        if chunk == b"data":
            return data[position + 8:position + 8 + size]
        position += 8 + size + size % 2
    raise AssertionError("%s has no data chunk" % path)


def tool_render(tmp_path, song, *options):
    out = tmp_path / "tool.wav"
    subprocess.run([RENDER, *options, song, str(out)], check=True, stderr=subprocess.DEVNULL)
    return wav_samples(out)


def tool_messages(song):
    """What vornquix-render says of a module, without its name and "warning: "."""
    done = subprocess.run([RENDER, song, "-"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    lines = [line.split(": ", 1)[1] for line in done.stderr.splitlines()]
    return [line[len("warning: "):] if line.startswith("warning: ") else line for line in lines]


@pytest.fixture(scope="module")
def song():
    with vornquix.Module(SONG) as module:
        yield module


@pytest.mark.parametrize("name", [SONG, os.path.join(CORPUS, "fuzz_play", "adpcm.xm"),
                                  os.path.join(CORPUS, "fuzz_play", "version_1_02_effects.xm")])
def test_render_is_vornquix_renders_samples(tmp_path, name):
    expected = tool_render(tmp_path, name)
    module = vornquix.Module(name)
    assert vornquix.Player(module).render(len(expected)) == expected
    # By blocks of an odd size, and from the module's bytes.
    with open(name, "rb") as f:
        from_bytes = vornquix.Module(f.read())
    blocks = list(vornquix.Player(from_bytes).blocks(777))
    assert all(len(block) == 777 * 4 for block in blocks[:-1])
    assert b"".join(blocks) == expected
    # Into a caller's buffer.
    buffer = bytearray(4096 * 4)
    assert vornquix.Player(module).render_into(buffer) == 4096
    assert bytes(buffer) == expected[:len(buffer)]


def test_options_are_vornquix_renders(tmp_path, song):
    expected = tool_render(tmp_path, SONG, "--interpolation", "sinc", "--stereo-separation", "50", "--seconds", "10")
    player = vornquix.Player(song, interpolation="sinc", stereo_separation=50)
    assert player.render(len(expected) // 4) == expected
    assert vornquix.Player(song).render(len(expected) // 4) != expected


def test_numpy_arrays():
    np = pytest.importorskip("numpy")
    module = vornquix.Module(SONG)
    whole = vornquix.Player(module).render_array()
    assert whole.shape == (module.duration_frames(44100), 2) and whole.dtype == np.int16
    floats = vornquix.Player(module).render_array(200000, float=True)
    assert floats.shape == (200000, 2) and floats.dtype == np.float32
    # The float frames are the mix / 32,768: rounded, the 16-bit frames (the song never clips).
    assert np.array_equal(np.round(floats.astype(np.float64) * 32768).astype(np.int16), whole[:200000])
    blocks = list(vornquix.Player(module, rate=48000).blocks(4096, numpy=True))
    assert sum(len(b) for b in blocks) == module.duration_frames(48000)


def test_module_says_what_vornquix_render_info_says(song):
    info = subprocess.run([RENDER, "--info", "--rate", "48000", SONG], check=True, capture_output=True,
                          text=True).stdout
    fields = dict(line.split(":", 1) for line in info.splitlines() if ":" in line and not line.startswith(" "))
    assert fields["name"].strip() == "'%s'" % song.name
    assert fields["tracker"].strip() == "'%s'" % song.tracker
    assert int(fields["channels"]) == song.channels == 16
    assert fields["order table"].split() == [str(p) for p in song.order_table]
    assert fields["speed"].strip() == str(song.initial_speed) and fields["bpm"].strip() == str(song.initial_bpm)
    assert "(%d frames at 48000 Hz)" % song.duration_frames(48000) in fields["duration"]
    assert song.instruments[:3] == ["kick", "snare", "hihat"]
    assert song.layout.startswith("1.04")


@pytest.mark.parametrize("seconds", [0, 10.3, 75.5, 120.0])
def test_seek_by_time_is_vornquix_render_start(tmp_path, song, seconds):
    expected = tool_render(tmp_path, SONG, "--start", str(seconds), "--seconds", "3")
    player = vornquix.Player(song)
    player.render(3000)
    player.seek(seconds=seconds)
    at = player.position
    assert at.seconds <= seconds < at.seconds + 1
    # Where the time seek landed, a seek by order and row lands too.
    again = vornquix.Player(song)
    again.seek(order=at.order, row=at.row)
    assert again.position == at
    fresh = vornquix.Player(song)
    fresh.seek(seconds=seconds)
    assert fresh.render(len(expected) // 4) == expected
    assert again.render(len(expected) // 4) == expected


def test_seek_by_order_is_vornquix_render_start_order(tmp_path, song):
    expected = tool_render(tmp_path, SONG, "--start-order", "5", "--seconds", "2")
    player = vornquix.Player(song)
    player.seek(order=5)
    assert (player.position.order, player.position.row) == (5, 0)
    assert player.render(len(expected) // 4) == expected
    assert player.frames == len(expected) // 4 and not player.ended


@pytest.mark.parametrize("source, code, words", [
    (os.path.join(SOURCE, "README.md"), vornquix._c.ERROR_FORMAT, "not an XM module"),
    (os.path.join(SOURCE, "no-such-file.xm"), vornquix._c.ERROR_IO, "No such file"),
    (os.path.join(CORPUS, "fuzz_load", "hostile_33_samples.xm"), vornquix._c.ERROR_UNSUPPORTED, "33 samples"),
    (os.path.join(CORPUS, "fuzz_load", "hostile_33_channels.xm"), vornquix._c.ERROR_UNSUPPORTED, "channel count"),
])
def test_refusals_carry_the_loaders_reason(source, code, words):
    with pytest.raises(vornquix.LoadError) as refused:
        vornquix.Module(source)
    assert refused.value.code == code and words in refused.value.reason and str(refused.value) == refused.value.reason
    if not os.path.exists(source):
        return
    # The reason vornquix-render gives, word for word, and the same from the bytes.
    assert "cannot load '%s': %s" % (source, refused.value.reason) in tool_messages(source)
    with open(source, "rb") as f:
        data = f.read()
    with pytest.raises(vornquix.LoadError) as from_bytes:
        vornquix.Module(data)
    assert (from_bytes.value.code, from_bytes.value.reason) == (code, refused.value.reason)


def test_repairs_and_warnings_are_vornquix_renders():
    for name in ("hostile_instrument_count_65535", "hostile_order_table_names_pattern_255_of_1",
                 "hostile_empty_sample_with_a_loop"):
        path = os.path.join(CORPUS, "fuzz_load", name + ".xm")
        module = vornquix.Module(path)
        prefix = "'%s': " % path
        said = [line[len(prefix):] for line in tool_messages(path) if line.startswith(prefix)]
        assert said == ["repaired: " + r for r in module.repairs] + module.warnings, name
        assert module.nothing_to_play == (name == "hostile_empty_sample_with_a_loop")


def test_wrong_arguments_raise(song):
    with pytest.raises(vornquix.ArgumentError):
        vornquix.Player(song, rate=1000)
    player = vornquix.Player(song)
    for call in (lambda: player.seek(seconds=song.duration + 1), lambda: player.seek(seconds=-1),
                 lambda: player.seek(order=song.orders), lambda: player.mute(song.channels),
                 lambda: player.set_master_volume(5), lambda: setattr(player, "stereo_separation", 201),
                 lambda: setattr(player, "interpolation", "nearest"), lambda: player.channel(-1),
                 lambda: song.cell(0, 0, 16), lambda: song.samples(128), lambda: player.render(-1),
                 lambda: player.render_array(-5)):
        with pytest.raises(ValueError):
            call()
    assert player.position.seconds == 0 and player.stereo_separation == 100
    module = vornquix.Module(SONG)
    orphan = vornquix.Player(module)
    module.close()
    with pytest.raises(ValueError):
        orphan.render(10)
    with pytest.raises(ValueError):
        module.name


def test_levels_are_those_of_each_track_alone():
    np = pytest.importorskip("numpy")
    # Two tracks whose panning envelopes make left and right differ.
    module = vornquix.Module(os.path.join(CORPUS, "fuzz_play", "envelopes.xm"))
    player = vornquix.Player(module, levels=True)
    alone = []
    for track in range(module.channels):
        solo = vornquix.Player(module)
        for other in range(module.channels):
            if other != track:
                solo.mute(other)
        alone.append(solo)
    sounded, sides_differ = set(), False
    while len(player.render(2205)) > 0:
        states = player.channel_states()
        for track, solo in enumerate(alone):
            frames = solo.render_array(2205, float=True).astype(np.float64)
            state = states[track]
            peaks = np.abs(frames).max(axis=0)
            rms = np.sqrt((frames * frames).mean(axis=0))
            assert [state.peak_left, state.peak_right, state.rms_left, state.rms_right] == pytest.approx(
                [peaks[0], peaks[1], rms[0], rms[1]], abs=1e-6)
            if state.peak_left > 0:
                sounded.add(track)
                assert state.note > 0 and state.instrument >= 0 and state.struck_frame >= 0
            sides_differ |= abs(rms[0] - rms[1]) > 0.01
    assert sounded == set(range(module.channels)) and sides_differ
    player.seek(seconds=0)
    player.levels = False
    player.render(2205)
    player.render(2205)
    assert all(state.peak_left == 0 and state.rms_right == 0 for state in player.channel_states())


def test_pattern_text(song):
    pattern = song.order_table[1]
    assert song.pattern_rows(pattern) == 64
    cell = song.cell(pattern, 0, 0)
    assert cell == vornquix.Cell(note=49, instrument=1, volume=0x50, effect=0, param=0)
    assert song.cell_text(pattern, 0, 0) == "C-4 01 40 ---"
    for width, cells in ((60, 4), (13, 1), (12, 0)):
        row = song.row_text(pattern, 0, width=width)
        assert row == "|".join(song.cell_text(pattern, 0, c) for c in range(cells))
        assert len(row) <= width
    assert song.row_text(pattern, 0).count("|") == song.channels - 1


def test_probe():
    with open(SONG, "rb") as f:
        head = f.read(100)
    assert vornquix.probe(head) == vornquix.Probe("xm", 0x0104, 16, vornquix.Module(SONG).layout)
    assert vornquix.probe(head[:30]).result == "more"
    assert vornquix.probe(b"RIFF" + bytes(80)).result == "format"


def test_repeat_plays_the_song_again(song):
    once = vornquix.Player(song).render(10 ** 7)
    player = vornquix.Player(song, repeat=1)
    twice = b"".join(player.blocks(65536))
    assert len(twice) > len(once) and twice[:len(once)] == once and player.ended
    forever = vornquix.Player(song, repeat=vornquix.REPEAT_FOREVER)
    assert len(forever.render(len(twice) // 4 + 1000)) == len(twice) + 4000
