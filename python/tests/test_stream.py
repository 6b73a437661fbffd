# The streaming object: the same bits as process() however the stream is cut, settings changed between
# blocks, reset, meters, and one object refused to a second thread while the first one's call runs.
import sys
import threading
import time

import numpy as np
import pytest

import zd_deess
from conftest import sibilant_signal

# name: signal, rate, settings, bits
SIGNALS = {
    "int16-mono": (lambda: np.round(sibilant_signal(48000, 1, 0.5) * 32767).astype(np.int16), 48000, {}, None),
    "float32-linked": (lambda: sibilant_signal(44100, 2, 0.5, seed=2).astype(np.float32), 44100, {}, None),
    "float32-summed": (lambda: sibilant_signal(44100, 2, 0.5, seed=3).astype(np.float32), 44100,
                       {"stereo": "summed"}, None),
    "int16-unlinked": (lambda: np.round(sibilant_signal(48000, 2, 0.5, seed=6) * 32767).astype(np.int16), 48000,
                       {"stereo": "unlinked"}, None),
    "float32-delta": (lambda: sibilant_signal(48000, 2, 0.5, seed=7).astype(np.float32), 48000, {"delta": True},
                      None),
    "int32-24bit": (lambda: np.round(sibilant_signal(48000, 2, 0.5, seed=4) * 8388607).astype(np.int32) * 256,
                    48000, {}, 24),
    "float64-mono": (lambda: sibilant_signal(48000, 1, 0.5, seed=5), 48000, {}, None),
}


def stream(audio, rate, block, settings=None, bits=None):
    d = zd_deess.DeEsser(rate, 1 if audio.ndim == 1 else audio.shape[1], **(settings or {}))
    out = np.concatenate([d.process(audio[i:i + block], bits=bits) for i in range(0, len(audio), block)])
    return out, d


@pytest.mark.parametrize("name", SIGNALS)
@pytest.mark.parametrize("block", [1, 63, 64, 1000, 4096])
def test_any_cut_gives_the_same_bits(name, block):
    make, rate, settings, bits = SIGNALS[name]
    audio = make()
    whole, report = zd_deess.process(audio, rate, bits=bits, **settings)
    out, d = stream(audio, rate, block, settings, bits)
    assert out.dtype == audio.dtype and out.shape == audio.shape
    assert np.array_equal(out, whole)
    assert d.report() == report
    assert d.frames == len(audio)


def test_uneven_blocks_and_a_report_midway():
    audio = sibilant_signal(48000, 2, 0.5).astype(np.float32)
    whole, report = zd_deess.process(audio, 48000)
    d = zd_deess.DeEsser(48000, 2)
    cuts = [0, 5, 70, 71, 200, 1500, 1501, 9000, len(audio)]
    pieces = []
    for a, b in zip(cuts, cuts[1:]):
        pieces.append(d.process(audio[a:b]))
        assert d.report() == zd_deess.process(audio[:b], 48000)[1]  # a partial stretch counts as deess's last
    assert np.array_equal(np.concatenate(pieces), whole)
    assert d.report() == report


def test_a_change_takes_effect_with_the_next_block():
    audio = sibilant_signal(48000, 1, 1.0).astype(np.float32)
    cut = 24000 + 17  # not on a settle point
    steady, _ = stream(audio, 48000, 1000, {"threshold_db": -30})
    d = zd_deess.DeEsser(48000, 1, threshold_db=-30)
    first = d.process(audio[:cut])
    d.set(threshold_db=-45, ratio=10)
    assert d.settings["threshold_db"] == -45 and d.settings["ratio"] == 10 and d.settings["range_db"] == 12
    second = d.process(audio[cut:])
    assert np.array_equal(first, steady[:cut])
    assert not np.array_equal(second, steady[cut:])
    # More reduction after the change than the unchanged stream has over the same stretch (both reach
    # the range at their deepest, so the time spent reducing tells them apart).
    later = zd_deess.DeEsser(48000, 1, threshold_db=-30)
    later.process(audio[:cut])
    later.process(audio[cut:])
    assert d.report()["reducingShare"] > later.report()["reducingShare"]


def fade_weights(rate, frames):
    """The plugins' fade from the old design's output to the new one's, frame by frame, in single
    precision: each frame adds 1 / (10 ms of frames) until it reaches 1."""
    step, m, weights = np.float32(1 / (0.010 * rate)), np.float32(0), []
    for _ in range(frames):
        m = min(np.float32(m + step), np.float32(1))
        weights.append(m)
    return np.array(weights, np.float32)[:, None]


def test_listening_fades_in_as_the_plugins_do():
    # The detection band does not depend on listening, so the old path is the stream that never changed
    # and the new one the stream that listened all along: the output is their mix, then the new one.
    rate, cut = 48000, 10007
    audio = sibilant_signal(rate, 2, 0.5).astype(np.float32)
    plain = zd_deess.process(audio, rate)[0]
    band = zd_deess.process(audio, rate, listen=True)[0]
    d = zd_deess.DeEsser(rate, 2)
    first = d.process(audio[:cut])
    d.set(listen=True)
    rest = np.concatenate([d.process(audio[i:i + 333]) for i in range(cut, len(audio), 333)])
    assert np.array_equal(first, plain[:cut])
    fade = 1000
    m = fade_weights(rate, fade)
    old, new = plain[cut:cut + fade], band[cut:cut + fade]
    assert np.array_equal(rest[:fade], np.where(m == 1, new, old + m * (new - old)))
    assert np.array_equal(rest[fade:], band[cut + fade:])


def test_delta_fades_in_as_the_plugins_do():
    # What the de-esser takes away does not change what it does: the new path is the input minus the
    # unchanged stream's output, held to the engine's range, and the output fades into it.
    rate, cut = 48000, 9001
    audio = sibilant_signal(rate, 2, 0.4, seed=8).astype(np.float32)
    plain = zd_deess.process(audio, rate)[0]
    taken = np.clip(audio - plain, np.float32(-1), np.float32(0.999999))
    d = zd_deess.DeEsser(rate, 2)
    first = d.process(audio[:cut])
    d.set(delta=True)
    rest = d.process(audio[cut:])
    assert np.array_equal(first, plain[:cut])
    m = fade_weights(rate, 600)
    old, new = plain[cut:cut + 600], taken[cut:cut + 600]
    assert np.array_equal(rest[:600], np.where(m == 1, new, old + m * (new - old)))
    assert np.array_equal(rest[600:], taken[cut + 600:])
    assert d.report()["delta"] and d.settings["delta"]


def largest_step(x):
    return np.abs(np.diff(x.astype(np.float64), axis=0)).max()


@pytest.mark.parametrize("dtype", [np.float32, np.int16])
@pytest.mark.parametrize("before,after", [({"mode": "wide"}, {"mode": "split"}),
                                          ({"mode": "split"}, {"mode": "wide"}),
                                          ({}, {"listen": True}),
                                          ({"frequency_hz": 5000}, {"frequency_hz": 8000}),
                                          ({}, {"split_hz": 1500})])
def test_a_change_of_the_audio_path_does_not_click(dtype, before, after):
    # A sine pair far above the threshold: the largest step of the 20 ms after the change stays within
    # 1.3 times the largest step before it and after them.
    rate, cut = 48000, 24000 + 21
    t = np.arange(rate) / rate
    pair = 0.35 * np.sin(2 * np.pi * 300 * t) + 0.3 * np.sin(2 * np.pi * 7000 * t)
    audio = np.round(pair * 32767).astype(np.int16) if dtype == np.int16 else pair.astype(np.float32)
    d = zd_deess.DeEsser(rate, 1, threshold_db=-50, **before)
    first = d.process(audio[:cut])
    d.set(**after)
    rest = d.process(audio[cut:])
    out = np.concatenate([first, rest])
    window = int(0.020 * rate)
    around = max(largest_step(out[cut - window:cut]), largest_step(out[cut + window:cut + 2 * window]))
    assert largest_step(out[cut - 1:cut + window]) <= 1.3 * around
    assert not np.array_equal(rest, zd_deess.DeEsser(rate, 1, threshold_db=-50, **before).process(audio)[cut:])


def test_a_change_during_a_fade_waits_for_its_end():
    rate = 48000
    audio = sibilant_signal(rate, 1, 0.2).astype(np.float32)
    d = zd_deess.DeEsser(rate, 1)
    d.process(audio[:1000])
    d.set(listen=True)  # a fade of 480 frames from the next block on
    in_effect = []
    for start in range(1000, 2000, 100):
        d.process(audio[start:start + 100])
        if start == 1100:
            d.set(threshold_db=-40)
            assert d.settings["threshold_db"] == -40  # asked for at once ...
        in_effect.append(d.report()["thresholdDb"])
    # ... and in effect from the first block after the fade (frames 1000 to 1480).
    assert in_effect == [-30] * 5 + [-40] * 5


def test_set_builds_on_the_settings_in_effect():
    d = zd_deess.DeEsser(48000, 2, preset="speech", threshold_db=-40)
    speech = zd_deess.DeEsser(48000, 2, preset="speech").settings
    assert d.settings == dict(speech, threshold_db=-40)
    d.set(knee_db=2)
    assert d.settings == dict(speech, threshold_db=-40, knee_db=2)
    d.set(preset=None, threshold_db=None)  # back to the defaults for both
    assert d.settings == dict(zd_deess.DeEsser(48000, 2).settings, knee_db=2)
    d.set(q=3)  # a q replaces the bandwidth, as deess's --q does
    assert d.settings["q"] == 3 and d.settings["bandwidth_octaves"] == 0


def test_reset_starts_a_new_stream():
    audio = sibilant_signal(48000, 2, 0.3).astype(np.float32)
    fresh, report = zd_deess.process(audio, 48000, ratio=6)
    d = zd_deess.DeEsser(48000, 2, ratio=6)
    d.process(audio[::-1].copy())
    d.reset()
    assert d.frames == 0 and d.settings["ratio"] == 6
    assert np.array_equal(d.process(audio), fresh)
    assert d.report() == report


def test_meters_follow_the_last_block():
    rate = 48000
    d = zd_deess.DeEsser(rate, 1)
    assert d.reduction_db == 0 and d.detector_db == -np.inf
    d.process(sibilant_signal(rate, 1, 0.5).astype(np.float32))
    loud_reduction, loud_level = d.reduction_db, d.detector_db
    assert loud_reduction < -3 and loud_level > -30
    d.process(np.zeros(rate, np.float32))  # its start still carries the release
    d.process(np.zeros(rate, np.float32))
    assert d.reduction_db == 0 and d.detector_db < -100
    assert d.report()["largestReductionDb"] == pytest.approx(-loud_reduction)


def worker_threads(count, target):
    threads = [threading.Thread(target=target, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


def test_eight_threads_on_eight_streams_equal_the_sequential_results():
    signals = [sibilant_signal(48000, 1 + i % 2, 0.5, seed=i).astype(np.float32) for i in range(8)]
    settings = [{"threshold_db": -30 - 2 * i} for i in range(8)]
    expected = [zd_deess.process(s, 48000, **k) for s, k in zip(signals, settings)]
    results = [None] * 8
    start = threading.Barrier(8)

    def run(i):
        d = zd_deess.DeEsser(48000, signals[i].ndim, **settings[i])
        start.wait()
        out = np.concatenate([d.process(signals[i][j:j + 997]) for j in range(0, len(signals[i]), 997)])
        results[i] = (out, d.report())

    worker_threads(8, run)
    for (out, report), (want, want_report) in zip(results, expected):
        assert np.array_equal(out, want) and report == want_report


def long_signal():
    return np.tile(sibilant_signal(48000, 2, 1.0).astype(np.float32), (30, 1))  # 30 s of stereo


def test_a_second_thread_on_one_object_is_refused():
    audio = long_signal()
    want = zd_deess.process(audio, 48000)[0]
    for attempt in range(20):
        d = zd_deess.DeEsser(48000, 2)
        result = {}
        worker = threading.Thread(target=lambda: result.update(out=d.process(audio)))
        refused = None
        worker.start()
        while worker.is_alive() and refused is None:
            for call in (lambda: d.process(audio[:10]), d.report, d.reset, lambda: d.set(ratio=2)):
                try:
                    call()
                except RuntimeError as e:
                    refused = str(e)
                    break
        worker.join()
        if refused is not None and result["out"] is not None:
            break
    assert refused is not None and "another thread" in refused
    # Whatever the refused calls were, the running one was not disturbed, and the object works on.
    assert np.array_equal(result["out"], want)
    assert d.process(audio[:10]).shape == (10, 2)


@pytest.fixture
def no_preemption():
    """Python threads switch only where one blocks or releases the GIL: a counter thread can then move
    while the main thread is inside a call only if that call released the GIL."""
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    yield
    sys.setswitchinterval(interval)


def gil_callers(tmp_path):
    import soundfile as sf
    audio = long_signal()
    sf.write(tmp_path / "long.wav", audio, 48000, subtype="FLOAT")
    d = zd_deess.DeEsser(48000, 2)
    return {
        "process": lambda: zd_deess.process(audio, 48000),
        "DeEsser.process": lambda: d.process(audio),
        "process_file": lambda: zd_deess.process_file(tmp_path / "long.wav", tmp_path / "out.wav", force=True),
    }


def test_other_threads_run_while_the_engine_does(tmp_path, no_preemption):
    counter = [0]
    stop = threading.Event()

    def count():
        while not stop.is_set():
            counter[0] += 1
            time.sleep(0.001)  # hands the GIL back, so that the main thread never waits for it long

    callers = gil_callers(tmp_path)
    ticker = threading.Thread(target=count)
    ticker.start()
    try:
        moved = {}
        for name, call in callers.items():
            for attempt in range(20):
                before = counter[0]
                call()
                if counter[0] != before:
                    moved[name] = True
                    break
    finally:
        stop.set()
        ticker.join()
    assert moved == {name: True for name in callers}


def test_an_interrupted_block_leaves_the_stream_as_it_was():
    # A signal whose handler raises (Ctrl-C's KeyboardInterrupt) arrives while a long block runs: the
    # call raises, and the stream is as before it, so that giving the block again continues exactly.
    import signal
    rate = 48000
    audio = (sibilant_signal(rate, 2, seconds=30.0) * 32767).astype(np.int16)
    head, block, tail = audio[:rate], audio[rate:], audio[:4096]
    reference = zd_deess.DeEsser(rate, 2)
    expected = [reference.process(part) for part in (head, block, tail)]

    def interrupt(signum, frame):
        raise KeyboardInterrupt
    previous = signal.signal(signal.SIGALRM, interrupt)
    try:
        stream = zd_deess.DeEsser(rate, 2)
        got = [stream.process(head)]
        signal.setitimer(signal.ITIMER_REAL, 0.002)
        with pytest.raises(KeyboardInterrupt):
            stream.process(block)
            time.sleep(1)  # only where the engine beat the timer: the signal then comes here
        signal.setitimer(signal.ITIMER_REAL, 0)
        assert stream.report()["frames"] == len(head)
        got += [stream.process(block), stream.process(tail)]
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    for a, b in zip(got, expected):
        assert np.array_equal(a, b)
    assert stream.report() == reference.report()
