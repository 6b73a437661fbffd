"""De-essing numpy arrays and audio files, bit for bit as the ``deess`` command-line tool.

The engine is compiled into this package (built as the x86-64 member, which gives the same bits as
deess's default member), with the design library deess uses, so the same settings give the same output.

    import zd_deess
    out, report = zd_deess.process(audio, 48000, threshold_db=-36)      # numpy in, numpy out
    stream = zd_deess.DeEsser(48000, 2, preset="speech")             # block by block
    block_out = stream.process(block)
    zd_deess.process_file("voice.wav", "clean.wav")                  # deess's bytes

With soundfile, the samples (not the bytes: soundfile writes a peak chunk with the time into float
files) equal deess's when the file is read in the dtype deess reads it in::

    import soundfile as sf
    info = sf.info("voice.wav")
    dtype, bits = zd_deess.soundfile_dtype(info.subtype)
    audio, rate = sf.read("voice.wav", dtype=dtype)
    out, report = zd_deess.process(audio, rate, bits=bits)
    sf.write("clean.wav", out, rate, subtype=info.subtype, format=info.format)
"""

from . import _engine
from ._engine import PRESETS, SETTINGS, SETTLE_FRAMES, DeEsser
from ._version import __version__  # written by the build from the project's version

__all__ = ["DeEsser", "PRESETS", "SETTINGS", "SETTLE_FRAMES", "process", "process_file", "soundfile_dtype"]


# The functions are defined here, not taken from the extension as they are, so that pickle can name them:
# Dask, multiprocessing and concurrent.futures send them to worker processes that way.
def process(audio, sample_rate, *, bits=None, **settings):
    return _engine.process(audio, sample_rate, bits=bits, **settings)


def process_file(input, output, *, force=False, **settings):
    return _engine.process_file(input, output, force=force, **settings)


process.__doc__ = _engine.process.__doc__
process_file.__doc__ = _engine.process_file.__doc__


def soundfile_dtype(subtype):
    """The dtype (and bits) to read a file of this soundfile subtype in, to get deess's bits.

    Returns ``(dtype, bits)`` for ``soundfile.read(..., dtype=dtype)`` and ``process(..., bits=bits)``:
    8- and 16-bit PCM as int16 (the engine's 16-bit path), 24- and 32-bit PCM as int32 with their
    width, double files as float64, every other subtype as float32 (the engine's float path).
    """
    if not isinstance(subtype, str):
        raise TypeError(f"subtype: expected a soundfile subtype name, not {type(subtype).__name__}")
    if subtype in ("PCM_S8", "PCM_U8", "PCM_16"):
        return "int16", None
    if subtype == "PCM_24":
        return "int32", 24
    if subtype == "PCM_32":
        return "int32", 32
    if subtype == "DOUBLE":
        return "float64", None
    return "float32", None
