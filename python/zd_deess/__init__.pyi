# Type stub of zd_deess: the signatures editors show. The settings keywords are `preset` and those of
# zd_deess.SETTINGS (the design library's settings table); the tests check that both list the same names.
from os import PathLike
from typing import Literal, Optional, TypedDict, Union

import numpy as np
import numpy.typing as npt

_Audio = npt.NDArray[Union[np.int16, np.int32, np.float32, np.float64]]
_Path = Union[str, PathLike[str]]

class DetectorReport(TypedDict):
    detectorPeakDb: float
    largestReductionDb: Optional[float]  # None for a listen run, as deess's null
    averageReductionDb: Optional[float]
    reducingShare: Optional[float]

class Report(TypedDict, total=False):
    """The figures deess --report writes, under its keys (job/report.schema.json documents them all):
    input, output, format, outputFormat, truncated and framesExpected from process_file; perChannel for
    unlinked stereo; settings keyed by the settings table's names, as deess records them."""

    input: str
    output: str
    format: str
    outputFormat: str
    truncated: bool
    framesExpected: Optional[int]
    sampleRate: float
    channels: int
    frames: int
    listen: bool
    frequencyHz: float
    frequencyFoundHz: Optional[float]  # frequency_hz="auto": the frequency found (and used)
    splitFrequencyHz: float
    thresholdDb: float
    relativeThresholdDb: Optional[float]  # None with an absolute threshold, as deess's null
    thresholdInForceDb: list[float]  # the lowest and the highest threshold in force
    detectorPeakDb: float
    largestReductionDb: Optional[float]  # None for a listen run, as deess's null
    averageReductionDb: Optional[float]
    reducingShare: Optional[float]
    perChannel: list[DetectorReport]
    stereo: Literal["mono", "linked", "unlinked", "summed"]
    delta: bool
    outputPeakDb: list[float]
    clippedSamples: list[int]
    nonFiniteSamples: int  # input samples that were NaN or infinite, processed as 0
    settings: dict[str, Union[float, str, bool]]

class Setting(TypedDict):
    keyword: str
    name: str
    option: str
    kind: Literal["number", "choice", "switch"]
    unit: str
    help: str
    choices: tuple[str, ...]
    minimum: float
    maximum: float
    default: Union[float, str, bool]
    default_note: Optional[str]
    zero_means: Optional[str]

SETTINGS: tuple[Setting, ...]
PRESETS: tuple[str, ...]
SETTLE_FRAMES: int
__version__: str

def process(
    audio: _Audio,
    sample_rate: float,
    *,
    bits: Optional[Literal[24, 32]] = None,
    preset: Optional[str] = None,
    frequency_hz: Optional[Union[float, Literal["auto"]]] = None,
    detection: Optional[Literal["bandpass", "highpass"]] = None,
    bandwidth_octaves: Optional[float] = None,
    q: Optional[float] = None,
    threshold_db: Optional[float] = None,
    ratio: Optional[float] = None,
    range_db: Optional[float] = None,
    knee_db: Optional[float] = None,
    attack_ms: Optional[float] = None,
    release_ms: Optional[float] = None,
    mode: Optional[Literal["split", "wide"]] = None,
    split_hz: Optional[float] = None,
    listen: Optional[bool] = None,
    stereo: Optional[Literal["linked", "unlinked", "summed"]] = None,
    delta: Optional[bool] = None,
    threshold_mode: Optional[Literal["absolute", "relative"]] = None,
    relative_db: Optional[float] = None,
    detect_clicks: Optional[bool] = None,
) -> tuple[_Audio, Report]:
    """De-esses a whole signal as deess de-esses a file: (output, report). The output has the input's
    dtype and shape; int16 and float32 run through the engine's two paths, int32 (24- or 32-bit PCM,
    left-justified, `bits`) and float64 are converted as deess converts those files. A bad setting
    raises ValueError naming its keyword. The GIL is released while it runs."""

def process_file(
    input: _Path,
    output: _Path,
    *,
    force: bool = False,
    preset: Optional[str] = None,
    frequency_hz: Optional[Union[float, Literal["auto"]]] = None,
    detection: Optional[Literal["bandpass", "highpass"]] = None,
    bandwidth_octaves: Optional[float] = None,
    q: Optional[float] = None,
    threshold_db: Optional[float] = None,
    ratio: Optional[float] = None,
    range_db: Optional[float] = None,
    knee_db: Optional[float] = None,
    attack_ms: Optional[float] = None,
    release_ms: Optional[float] = None,
    mode: Optional[Literal["split", "wide"]] = None,
    split_hz: Optional[float] = None,
    listen: Optional[bool] = None,
    stereo: Optional[Literal["linked", "unlinked", "summed"]] = None,
    delta: Optional[bool] = None,
    threshold_mode: Optional[Literal["absolute", "relative"]] = None,
    relative_db: Optional[float] = None,
    detect_clicks: Optional[bool] = None,
) -> Report:
    """De-esses an audio file into output as deess writes it (the same bytes); returns its report.
    An existing output is replaced only with force=True (else FileExistsError)."""

def soundfile_dtype(subtype: str) -> tuple[str, Optional[Literal[24, 32]]]:
    """The dtype and bits to read a soundfile subtype in so that process() gives deess's bits."""

class DeEsser:
    """A stream de-essed block by block; its output equals process() on the whole signal however the
    stream is cut. One thread at a time: a call during another thread's raises RuntimeError."""

    def __init__(
        self,
        sample_rate: float,
        channels: Literal[1, 2],
        *,
        preset: Optional[str] = None,
        frequency_hz: Optional[float] = None,
        detection: Optional[Literal["bandpass", "highpass"]] = None,
        bandwidth_octaves: Optional[float] = None,
        q: Optional[float] = None,
        threshold_db: Optional[float] = None,
        ratio: Optional[float] = None,
        range_db: Optional[float] = None,
        knee_db: Optional[float] = None,
        attack_ms: Optional[float] = None,
        release_ms: Optional[float] = None,
        mode: Optional[Literal["split", "wide"]] = None,
        split_hz: Optional[float] = None,
        listen: Optional[bool] = None,
        stereo: Optional[Literal["linked", "unlinked", "summed"]] = None,
        delta: Optional[bool] = None,
        threshold_mode: Optional[Literal["absolute", "relative"]] = None,
        relative_db: Optional[float] = None,
        detect_clicks: Optional[bool] = None,
    ) -> None: ...
    def process(self, block: _Audio, *, bits: Optional[Literal[24, 32]] = None) -> _Audio:
        """De-esses the next block; returns it in the block's dtype and shape."""
    def set(
        self,
        *,
        preset: Optional[str] = None,
        frequency_hz: Optional[float] = None,
        detection: Optional[Literal["bandpass", "highpass"]] = None,
        bandwidth_octaves: Optional[float] = None,
        q: Optional[float] = None,
        threshold_db: Optional[float] = None,
        ratio: Optional[float] = None,
        range_db: Optional[float] = None,
        knee_db: Optional[float] = None,
        attack_ms: Optional[float] = None,
        release_ms: Optional[float] = None,
        mode: Optional[Literal["split", "wide"]] = None,
        split_hz: Optional[float] = None,
        listen: Optional[bool] = None,
        delta: Optional[bool] = None,
        threshold_mode: Optional[Literal["absolute", "relative"]] = None,
        relative_db: Optional[float] = None,
        detect_clicks: Optional[bool] = None,
    ) -> None:
        """Changes settings from the next block on, designed at once (a change of the audio path fades
        in over 10 ms); on a bad one nothing changes. stereo is fixed at construction."""
    def reset(self) -> None:
        """Starts a new stream; the settings stay."""
    def report(self) -> Report:
        """The figures of the stream so far."""
    @property
    def settings(self) -> dict[str, Union[float, str, bool]]: ...
    @property
    def reduction_db(self) -> float:
        """The deepest reduction heard during the last block, dB (0 or negative)."""
    @property
    def detector_db(self) -> float:
        """The highest detection-band level during the last block, dBFS."""
    @property
    def frames(self) -> int: ...
    @property
    def sample_rate(self) -> float: ...
    @property
    def channels(self) -> int: ...
