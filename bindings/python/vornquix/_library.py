"""libvornquix through ctypes: finding the library and declaring its calls."""

import ctypes
import os

# The library version this module needs (the sound options and channel
# states came in 0.3.0).
NEEDED = (0, 3, 0)

ERROR_ARGUMENT = -1
ERROR_MEMORY = -2
ERROR_ENDED = -3
ERROR_IO = -4
ERROR_FORMAT = -5
ERROR_UNSUPPORTED = -6
PROBE_XM = 1
PROBE_MORE = 2
PROBE_SIZE = 70
REPEAT_FOREVER = -1
CELL_TEXT_LENGTH = 13


class ProbeInfo(ctypes.Structure):
    _fields_ = [("version", ctypes.c_int), ("channels", ctypes.c_int), ("layout", ctypes.c_char_p)]


class CCell(ctypes.Structure):
    _fields_ = [(name, ctypes.c_int) for name in ("note", "instrument", "volume", "effect", "param")]


class CPosition(ctypes.Structure):
    _fields_ = [(name, ctypes.c_int) for name in ("order", "pattern", "row", "speed", "bpm")] + [
        ("seconds", ctypes.c_double)
    ]


class CChannel(ctypes.Structure):
    _fields_ = [
        ("note", ctypes.c_int),
        ("instrument", ctypes.c_int),
        ("sample", ctypes.c_int),
        ("volume", ctypes.c_int),
        ("panning", ctypes.c_int),
        ("frequency", ctypes.c_double),
        ("sounding", ctypes.c_int),
        ("muted", ctypes.c_int),
        ("peak_left", ctypes.c_float),
        ("peak_right", ctypes.c_float),
        ("rms_left", ctypes.c_float),
        ("rms_right", ctypes.c_float),
        ("struck_frame", ctypes.c_int64),
    ]


def _candidates():
    """Where the library may be, in the order tried."""
    named = os.environ.get("VORNQUIX_LIBRARY")
    if named:
        yield named
    try:
        from ._location import LIBRARY
    except ImportError:
        LIBRARY = None
    if LIBRARY:
        here = os.path.dirname(os.path.abspath(__file__))
        path = os.path.normpath(os.path.join(here, LIBRARY))
        if os.path.exists(path):
            yield path
    yield "libvornquix.so.0"


def _load():
    errors = []
    for candidate in _candidates():
        try:
            return ctypes.CDLL(candidate)
        except OSError as error:
            errors.append(str(error))
    raise ImportError("vornquix: cannot load libvornquix.so.0 (" + "; ".join(errors) + "); VORNQUIX_LIBRARY may name it")


lib = _load()

c_int, c_int64, c_double, c_size_t = ctypes.c_int, ctypes.c_int64, ctypes.c_double, ctypes.c_size_t
c_char_p, c_void_p, c_uint32 = ctypes.c_char_p, ctypes.c_void_p, ctypes.c_uint32
P = ctypes.POINTER

_declarations = {
    "vq_version": (c_uint32, []),
    "vq_version_string": (c_char_p, []),
    "vq_error_string": (c_char_p, [c_int]),
    "vq_module_load_memory": (c_void_p, [c_void_p, c_size_t, P(c_void_p)]),
    "vq_module_load_file": (c_void_p, [c_char_p, P(c_void_p)]),
    "vq_module_free": (None, [c_void_p]),
    "vq_report_error": (c_char_p, [c_void_p]),
    "vq_report_error_code": (c_int, [c_void_p]),
    "vq_report_repair_count": (c_int, [c_void_p]),
    "vq_report_repair": (c_char_p, [c_void_p, c_int]),
    "vq_report_warning_count": (c_int, [c_void_p]),
    "vq_report_warning": (c_char_p, [c_void_p, c_int]),
    "vq_report_nothing_to_play": (c_int, [c_void_p]),
    "vq_report_free": (None, [c_void_p]),
    "vq_probe": (c_int, [c_void_p, c_size_t, P(ProbeInfo)]),
    "vq_module_name": (c_char_p, [c_void_p]),
    "vq_module_tracker": (c_char_p, [c_void_p]),
    "vq_module_layout": (c_char_p, [c_void_p]),
    "vq_module_channels": (c_int, [c_void_p]),
    "vq_module_orders": (c_int, [c_void_p]),
    "vq_module_restart": (c_int, [c_void_p]),
    "vq_module_patterns": (c_int, [c_void_p]),
    "vq_module_order_pattern": (c_int, [c_void_p, c_int]),
    "vq_module_pattern_rows": (c_int, [c_void_p, c_int]),
    "vq_module_instruments": (c_int, [c_void_p]),
    "vq_module_instrument_name": (c_char_p, [c_void_p, c_int]),
    "vq_module_samples": (c_int, [c_void_p, c_int]),
    "vq_module_sample_name": (c_char_p, [c_void_p, c_int, c_int]),
    "vq_module_linear_frequencies": (c_int, [c_void_p]),
    "vq_module_initial_speed": (c_int, [c_void_p]),
    "vq_module_initial_bpm": (c_int, [c_void_p]),
    "vq_module_duration": (c_double, [c_void_p]),
    "vq_module_duration_frames": (c_int64, [c_void_p, ctypes.c_int32]),
    "vq_module_cell": (c_int, [c_void_p, c_int, c_int, c_int, P(CCell)]),
    "vq_module_cell_text": (c_int, [c_void_p, c_int, c_int, c_int, c_char_p, c_size_t]),
    "vq_module_row_text": (c_int, [c_void_p, c_int, c_int, c_int, c_int, c_char_p, c_size_t]),
    "vq_player_create": (c_void_p, [c_void_p, ctypes.c_int32]),
    "vq_player_destroy": (None, [c_void_p]),
    "vq_player_render_s16": (ctypes.c_long, [c_void_p, c_void_p, c_size_t]),
    "vq_player_render_f32": (ctypes.c_long, [c_void_p, c_void_p, c_size_t]),
    "vq_player_position": (c_int, [c_void_p, P(CPosition)]),
    "vq_player_seek_order": (c_int, [c_void_p, c_int]),
    "vq_player_seek": (c_int, [c_void_p, c_int, c_int]),
    "vq_player_seek_time": (c_int, [c_void_p, c_double]),
    "vq_player_set_track_mute": (c_int, [c_void_p, c_int, c_int]),
    "vq_player_set_master_volume": (c_int, [c_void_p, c_double]),
    "vq_player_ended": (c_int, [c_void_p]),
    "vq_player_set_repeat": (c_int, [c_void_p, c_int]),
    "vq_player_frames": (c_int64, [c_void_p]),
    "vq_player_position_at": (c_int, [c_void_p, c_int64, P(CPosition)]),
    "vq_player_channel": (c_int, [c_void_p, c_int, P(CChannel)]),
    "vq_player_instrument_struck": (c_int64, [c_void_p, c_int]),
    "vq_player_sample_struck": (c_int64, [c_void_p, c_int, c_int]),
    "vq_player_set_levels": (c_int, [c_void_p, c_int]),
    "vq_player_set_channel_volume": (c_int, [c_void_p, c_int, c_double]),
    "vq_player_set_stereo_separation": (c_int, [c_void_p, c_int]),
    "vq_player_set_interpolation": (c_int, [c_void_p, c_int]),
}

for _name, (_result, _arguments) in _declarations.items():
    _function = getattr(lib, _name)
    _function.restype = _result
    _function.argtypes = _arguments

_version = lib.vq_version()
if (_version >> 16, (_version >> 8) & 255) < NEEDED[:2] or _version >> 16 != NEEDED[0]:
    raise ImportError(
        "vornquix: libvornquix %s is loaded, this module needs %d.%d or later"
        % (lib.vq_version_string().decode(), NEEDED[0], NEEDED[1])
    )
