"""Play XM (Extended Module) songs with the vornquix player and mixer.

    import vornquix
    module = vornquix.Module("song.xm")          # vornquix.LoadError says why not
    player = vornquix.Player(module, rate=48000)
    for block in player.blocks(1024):             # 16-bit stereo frames as bytes
        ...
    samples = vornquix.Player(module).render_array()   # the whole song, NumPy (frames, 2)

A module is read-only: any number of players, on any threads, may share it.
Calls on one player are serialised by a lock of its own. Frames are stereo
pairs (left first), rates frames per second, times seconds.
"""

import ctypes
import os
import threading
import weakref
from collections import namedtuple

from . import _library as _c
from ._library import lib as _lib

__all__ = [
    "Error", "LoadError", "ArgumentError", "Module", "Player", "Cell", "Position", "Channel", "Probe",
    "probe", "version", "REPEAT_FOREVER", "INTERPOLATIONS",
]

version = _lib.vq_version_string().decode()
REPEAT_FOREVER = _c.REPEAT_FOREVER
INTERPOLATIONS = ("linear", "cubic", "sinc")

Cell = namedtuple("Cell", "note instrument volume effect param")
Position = namedtuple("Position", "order pattern row speed bpm seconds")
Channel = namedtuple(
    "Channel",
    "note instrument sample volume panning frequency sounding muted "
    "peak_left peak_right rms_left rms_right struck_frame",
)
Probe = namedtuple("Probe", "result version channels layout")

try:
    import numpy as _numpy
except ImportError:
    _numpy = None


class Error(Exception):
    """A call the library refused: `code` is its VQ_ERROR_* value (negative),
    `reason` its words."""

    def __init__(self, code, reason):
        super().__init__(reason)
        self.code = code
        self.reason = reason


class LoadError(Error):
    """A module the library refused to load: `reason` is the loader's
    ("not an XM module (...)", "33 samples (at most 32)", ...)."""


class ArgumentError(Error, ValueError):
    """A value out of range for the call (the library's VQ_ERROR_ARGUMENT)."""


def _text(value):
    return value.decode("latin-1") if value is not None else None


def _check(code, what):
    if code < 0:
        reason = "%s: %s" % (what, _lib.vq_error_string(code).decode())
        raise (ArgumentError if code == _c.ERROR_ARGUMENT else Error)(code, reason)
    return code


def error_string(code):
    """The library's text for a VQ_OK or VQ_ERROR_* code."""
    return _lib.vq_error_string(code).decode()


def probe(data):
    """What the first bytes of a file say (give at least 70, or the whole
    file): Probe(result, version, channels, layout), result "xm" (a module
    the player reads), "more" (too few bytes to tell), "format" (not an XM
    module) or "unsupported" (an XM version or channel count it cannot play)."""
    data = bytes(data[: _c.PROBE_SIZE])
    info = _c.ProbeInfo()
    result = _lib.vq_probe(data, len(data), ctypes.byref(info))
    names = {_c.PROBE_XM: "xm", _c.PROBE_MORE: "more", _c.ERROR_FORMAT: "format", _c.ERROR_UNSUPPORTED: "unsupported"}
    return Probe(names.get(result, "error"), info.version, info.channels, _text(info.layout) or "")


class Module:
    """A loaded module. `source` is a path (str or os.PathLike) or the
    module's bytes (bytes, bytearray, memoryview). Raises LoadError with the
    loader's reason when refused. What the loader repaired and warned about
    is in `repairs` and `warnings`; `nothing_to_play` says it loaded but no
    note can sound (players then render silence)."""

    def __init__(self, source):
        self._handle = None
        self._players = weakref.WeakSet()
        report = ctypes.c_void_p()
        if isinstance(source, (bytes, bytearray, memoryview)):
            data = bytes(source)
            handle = _lib.vq_module_load_memory(data, len(data), ctypes.byref(report))
        else:
            path = os.fsencode(source)
            handle = _lib.vq_module_load_file(path, ctypes.byref(report))
        try:
            if not report:
                raise MemoryError("vornquix: out of memory while loading")
            if not handle:
                raise LoadError(_lib.vq_report_error_code(report), _text(_lib.vq_report_error(report)))
            self._handle = handle
            self.repairs = [_text(_lib.vq_report_repair(report, i)) for i in range(_lib.vq_report_repair_count(report))]
            self.warnings = [
                _text(_lib.vq_report_warning(report, i)) for i in range(_lib.vq_report_warning_count(report))
            ]
            self.nothing_to_play = _lib.vq_report_nothing_to_play(report) == 1
        finally:
            _lib.vq_report_free(report)

    def close(self):
        """Frees the module, and closes the players made from it first."""
        for player in list(self._players):
            player.close()
        if self._handle:
            _lib.vq_module_free(self._handle)
            self._handle = None

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def __del__(self):
        try:
            self.close()
        except Exception:  # at interpreter exit the library may be gone first
            pass

    @property
    def handle(self):
        if not self._handle:
            raise ValueError("vornquix: the module is closed")
        return self._handle

    def _string(self, function, *arguments):
        value = function(self.handle, *arguments)
        if value is None:
            raise ArgumentError(_c.ERROR_ARGUMENT, "vornquix: index out of range: %s" % (arguments,))
        return _text(value)

    def _number(self, function, *arguments):
        return _check(function(self.handle, *arguments), "vornquix: %s%s" % (function.__name__, arguments))

    name = property(lambda self: self._string(_lib.vq_module_name), doc="The song's name (\"\" when none).")
    tracker = property(lambda self: self._string(_lib.vq_module_tracker), doc="The program that wrote the file.")
    layout = property(lambda self: self._string(_lib.vq_module_layout), doc="The file's format version and layout.")
    channels = property(lambda self: self._number(_lib.vq_module_channels), doc="Tracks of every pattern, 1 to 32.")
    orders = property(lambda self: self._number(_lib.vq_module_orders), doc="The song length in orders.")
    restart = property(lambda self: self._number(_lib.vq_module_restart), doc="The order the song goes back to.")
    patterns = property(lambda self: self._number(_lib.vq_module_patterns), doc="The number of patterns.")
    initial_speed = property(lambda self: self._number(_lib.vq_module_initial_speed))
    initial_bpm = property(lambda self: self._number(_lib.vq_module_initial_bpm))
    linear_frequencies = property(lambda self: self._number(_lib.vq_module_linear_frequencies) == 1)

    @property
    def order_table(self):
        """The pattern each order plays."""
        return [self._number(_lib.vq_module_order_pattern, i) for i in range(self.orders)]

    def pattern_rows(self, pattern):
        return self._number(_lib.vq_module_pattern_rows, pattern)

    @property
    def instruments(self):
        """The instruments' names."""
        return [self._string(_lib.vq_module_instrument_name, i) for i in range(_lib.vq_module_instruments(self.handle))]

    def samples(self, instrument):
        """The names of an instrument's samples."""
        count = self._number(_lib.vq_module_samples, instrument)
        return [self._string(_lib.vq_module_sample_name, instrument, i) for i in range(count)]

    @property
    def duration(self):
        """Seconds until the song comes back to a row it played; None when it
        does not within 30 minutes."""
        seconds = _lib.vq_module_duration(self.handle)
        return seconds if seconds >= 0 else None

    def duration_frames(self, rate=44100):
        """Exactly the frames a player at `rate` renders before it stops; None
        when the song does not end within 30 minutes."""
        frames = _lib.vq_module_duration_frames(self.handle, rate)
        if frames == _c.ERROR_ENDED:
            return None
        return _check(frames, "vornquix: duration_frames(%r)" % rate)

    def cell(self, pattern, row, channel):
        """A pattern cell as numbers: Cell(note, instrument, volume, effect,
        param), note 0 none, 1..96 (49 is C-4), 97 key-off."""
        cell = _c.CCell()
        _check(_lib.vq_module_cell(self.handle, pattern, row, channel, ctypes.byref(cell)),
               "vornquix: cell(%d, %d, %d)" % (pattern, row, channel))
        return Cell(cell.note, cell.instrument, cell.volume, cell.effect, cell.param)

    def cell_text(self, pattern, row, channel):
        """A pattern cell as tracker text, "C-4 01 40 A0F"."""
        text = ctypes.create_string_buffer(_c.CELL_TEXT_LENGTH + 1)
        _check(_lib.vq_module_cell_text(self.handle, pattern, row, channel, text, len(text)),
               "vornquix: cell_text(%d, %d, %d)" % (pattern, row, channel))
        return text.value.decode("ascii")

    def row_text(self, pattern, row, first_channel=0, width=None):
        """A row as text: the cells from `first_channel` on separated by '|',
        as many whole cells as fit in `width` characters (all by default)."""
        if width is None:
            width = (_c.CELL_TEXT_LENGTH + 1) * self.channels
        text = ctypes.create_string_buffer(max(width, 0) + 1)
        _check(_lib.vq_module_row_text(self.handle, pattern, row, first_channel, width, text, len(text)),
               "vornquix: row_text(%d, %d, %d, %d)" % (pattern, row, first_channel, width))
        return text.value.decode("ascii")


def _interpolation_index(mode):
    if mode not in INTERPOLATIONS:
        raise ArgumentError(_c.ERROR_ARGUMENT, "vornquix: interpolation %r is none of %s" % (mode, INTERPOLATIONS))
    return INTERPOLATIONS.index(mode)


def _option(attribute, function, what, to_c, keep=None, doc=None):
    """A player option: set through the library's `function` with the value
    `to_c` makes of it, and read back as `keep` made it (as to_c by default)."""
    keep = keep or to_c

    def read(self):
        return getattr(self, attribute)

    def write(self, value):
        self._set(getattr(_lib, function), what, to_c(value))
        setattr(self, attribute, keep(value))

    return property(read, write, doc=doc)


class Player:
    """Renders a module as interleaved stereo frames at `rate` (8,000 to
    192,000), from the start of the song. `repeat`: how often the song plays
    again after its first pass (0 once, REPEAT_FOREVER without end);
    `interpolation`: "linear" (the player's own sound), "cubic" or "sinc";
    `stereo_separation`: percent, 0 mono to 200; `levels`: measure each
    track's peak and RMS (see channel())."""

    def __init__(self, module, rate=44100, repeat=0, interpolation="linear", stereo_separation=100, levels=False):
        self._handle = None
        if not isinstance(module, Module):
            raise TypeError("vornquix: Player needs a Module")
        handle = _lib.vq_player_create(module.handle, int(rate))
        if not handle:
            if not 8000 <= rate <= 192000:
                raise ArgumentError(_c.ERROR_ARGUMENT, "vornquix: rate %r outside 8,000 to 192,000" % rate)
            raise MemoryError("vornquix: out of memory while creating a player")
        self._handle = handle
        self._lock = threading.Lock()
        self.module = module
        self.rate = int(rate)
        module._players.add(self)
        self._scratch = ctypes.create_string_buffer(0)
        self._interpolation = "linear"
        self._stereo_separation = 100
        self._repeat = 0
        self._levels = False
        self.repeat = repeat
        self.interpolation = interpolation
        self.stereo_separation = stereo_separation
        self.levels = levels

    def close(self):
        if self._handle:
            with self._lock:
                _lib.vq_player_destroy(self._handle)
                self._handle = None

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def __del__(self):
        try:
            if getattr(self, "_handle", None):
                _lib.vq_player_destroy(self._handle)
                self._handle = None
        except Exception:  # at interpreter exit the library may be gone first
            pass

    def _call(self, function, *arguments):
        with self._lock:
            if not self._handle:
                raise ValueError("vornquix: the player is closed")
            return function(self._handle, *arguments)

    def _set(self, function, what, *arguments):
        _check(self._call(function, *arguments), "vornquix: %s %s" % (what, arguments))

    # Rendering ------------------------------------------------------------

    def render(self, frames, float=False):
        """Up to `frames` frames as bytes: 16-bit signed (exactly what
        vornquix-render writes) or, with float=True, 32-bit floats (full scale
        1.0, not clipped), native byte order. Fewer at the song's end (unless
        repeating), then b""."""
        if frames < 0:
            raise ArgumentError(_c.ERROR_ARGUMENT, "vornquix: render of %r frames" % frames)
        size = frames * (8 if float else 4)
        with self._lock:
            if not self._handle:
                raise ValueError("vornquix: the player is closed")
            if len(self._scratch) < size:
                self._scratch = ctypes.create_string_buffer(size)
            function = _lib.vq_player_render_f32 if float else _lib.vq_player_render_s16
            got = _check(function(self._handle, self._scratch, frames), "vornquix: render")
            return ctypes.string_at(self._scratch, got * (8 if float else 4))

    def render_into(self, buffer, float=False):
        """Renders into a writable buffer (bytearray, array, NumPy array...)
        as many whole frames as it holds; returns the frames written."""
        view = memoryview(buffer).cast("B")
        frame_size = 8 if float else 4
        frames = len(view) // frame_size
        if frames == 0:
            return 0
        if view.readonly:
            raise TypeError("vornquix: render_into needs a writable buffer")
        target = (ctypes.c_char * len(view)).from_buffer(view)
        function = _lib.vq_player_render_f32 if float else _lib.vq_player_render_s16
        return _check(self._call(function, target, frames), "vornquix: render_into")

    def render_array(self, frames=None, float=False):
        """A NumPy array of shape (frames, 2), int16 or float32: up to `frames`
        frames, or (None) the rest of the song. Needs NumPy."""
        if frames is not None and frames < 0:
            raise ArgumentError(_c.ERROR_ARGUMENT, "vornquix: render_array of %r frames" % frames)
        if _numpy is None:
            raise RuntimeError("vornquix: render_array needs NumPy (python3-numpy)")
        dtype = _numpy.float32 if float else _numpy.int16
        if frames is None:
            if self._repeat == REPEAT_FOREVER or self.module.duration is None:
                raise ValueError("vornquix: the song does not end: give render_array a number of frames")
            parts = []
            while True:
                part = self.render_array(1 << 16, float)
                if len(part) == 0:
                    break
                parts.append(part)
            return _numpy.concatenate(parts) if parts else _numpy.zeros((0, 2), dtype)
        array = _numpy.empty((frames, 2), dtype)
        function = _lib.vq_player_render_f32 if float else _lib.vq_player_render_s16
        got = _check(self._call(function, array.ctypes.data, frames), "vornquix: render_array")
        return array[:got]

    def blocks(self, frames=1024, float=False, numpy=False):
        """Yields blocks of `frames` frames (bytes, or NumPy arrays with
        numpy=True) until the song ends; the last may be shorter."""
        while True:
            block = self.render_array(frames, float) if numpy else self.render(frames, float)
            if len(block) == 0:
                return
            yield block

    def __iter__(self):
        return self.blocks()

    # Position and seeking ---------------------------------------------------

    @property
    def position(self):
        """Where the last rendered frame stands: Position(order, pattern, row,
        speed, bpm, seconds)."""
        position = _c.CPosition()
        self._set(_lib.vq_player_position, "position", ctypes.byref(position))
        return Position(position.order, position.pattern, position.row, position.speed, position.bpm,
                        position.seconds)

    def position_at(self, frame):
        """Where frame `frame` of the player's clock (frames) stood, for the
        last ~4,096 rows; the position heard now is frames - what is queued."""
        position = _c.CPosition()
        self._set(_lib.vq_player_position_at, "position_at", frame, ctypes.byref(position))
        return Position(position.order, position.pattern, position.row, position.speed, position.bpm,
                        position.seconds)

    @property
    def frames(self):
        """Frames rendered since the player was made (seeks do not reset it)."""
        return self._call(_lib.vq_player_frames)

    @property
    def ended(self):
        """True once the song came back to a row it played (until a seek)."""
        return self._call(_lib.vq_player_ended) == 1

    def seek(self, seconds=None, order=None, row=0):
        """Starts over at the last row start at or before `seconds`, or at
        (`order`, `row`): from there the song sounds as when played to it.
        ArgumentError for a place outside the song."""
        if (seconds is None) == (order is None):
            raise TypeError("vornquix: seek takes seconds or an order")
        if seconds is not None:
            self._set(_lib.vq_player_seek_time, "seek to second", float(seconds))
        else:
            self._set(_lib.vq_player_seek, "seek to order and row", order, row)

    # Options -----------------------------------------------------------------

    repeat = _option("_repeat", "vq_player_set_repeat", "repeat", int,
                     doc="Times the song plays again after its end (REPEAT_FOREVER: endless).")
    interpolation = _option("_interpolation", "vq_player_set_interpolation", "interpolation", _interpolation_index,
                            keep=lambda mode: mode, doc="One of INTERPOLATIONS.")
    stereo_separation = _option("_stereo_separation", "vq_player_set_stereo_separation", "stereo separation", int,
                                doc="0 (mono) to 200 percent; 100 as the song is panned.")
    levels = _option("_levels", "vq_player_set_levels", "levels", lambda on: 1 if on else 0, keep=bool,
                     doc="Whether the player measures the tracks' levels while it renders.")

    def set_master_volume(self, gain):
        """A gain on the whole mix, 0.0 to 4.0 (1.0 changes nothing)."""
        self._set(_lib.vq_player_set_master_volume, "master volume", float(gain))

    def mute(self, track, muted=True):
        """Silences (or with muted=False restores) a track, 0 to channels - 1."""
        self._set(_lib.vq_player_set_track_mute, "mute", track, 1 if muted else 0)

    def set_channel_volume(self, track, volume):
        """A gain on one track, 0.0 to 1.0."""
        self._set(_lib.vq_player_set_channel_volume, "channel volume", track, float(volume))

    # What sounds ---------------------------------------------------------------

    def channel(self, track):
        """The state of a track at the last rendered frame: Channel(note,
        instrument, sample, volume, panning, frequency, sounding, muted,
        peak_left, peak_right, rms_left, rms_right, struck_frame); the levels
        are those of the last render call (full scale 1.0) while `levels` is on."""
        state = _c.CChannel()
        self._set(_lib.vq_player_channel, "channel", track, ctypes.byref(state))
        return Channel(state.note, state.instrument, state.sample, state.volume, state.panning, state.frequency,
                       state.sounding == 1, state.muted == 1, state.peak_left, state.peak_right, state.rms_left,
                       state.rms_right, state.struck_frame)

    def channel_states(self):
        """channel() of every track."""
        return [self.channel(track) for track in range(self.module.channels)]

    def instrument_struck(self, instrument):
        """The frame (the player's clock) at which an instrument was last
        struck, or -1."""
        return self._call(_lib.vq_player_instrument_struck, instrument)

    def sample_struck(self, instrument, sample):
        return self._call(_lib.vq_player_sample_struck, instrument, sample)
