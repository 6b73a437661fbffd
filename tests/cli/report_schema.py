#!/usr/bin/env python3
"""Reports and manifests of real runs against their schema document: every key the tool writes is
documented there (no entry has a key the schema does not list), every key the schema requires is written,
and the settings the schema lists are exactly the settings table's names.
Usage: report_schema.py DEESS SCHEMA WORKDIR"""
import json
import math
import os
import shutil
import struct
import subprocess
import sys
import wave

import jsonschema

deess, schema_path, work = sys.argv[1:4]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
os.chdir(work)
schema = json.load(open(schema_path))
jsonschema.Draft202012Validator.check_schema(schema)
assert schema["schemaVersion"] == 1


def validator(definition):
    sub = dict(schema)
    sub.pop("oneOf")
    sub["$ref"] = "#/$defs/" + definition
    return jsonschema.Draft202012Validator(sub)


report_check, line_check = validator("report"), validator("manifestLine")
summary_check = validator("summary")


def write_wav(path, channels, seconds, rate=48000):
    frames = int(rate * seconds)
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        data = bytearray()
        for i in range(frames):
            t = i / rate
            hiss = 0.5 * math.sin(2 * math.pi * 6300 * t) if (t % 0.25) < 0.1 else 0.0
            v = 0.3 * math.sin(2 * math.pi * 150 * t) + hiss
            for c in range(channels):
                data += struct.pack("<h", int(max(-1, min(1, v * (1 - 0.3 * c))) * 32000))
        w.writeframes(bytes(data))


write_wav("mono.wav", 1, 0.5)
write_wav("stereo.wav", 2, 0.5)
whole = open("stereo.wav", "rb").read()
open("cut.wav", "wb").write(whole[: len(whole) // 2])
open("noise.wav", "wb").write(b"not audio at all")
odd = "odd\udcff.wav"  # a name that is not UTF-8, as the file system holds it
shutil.copy("mono.wav", os.fsencode(odd))


def run(*args, status=None):
    r = subprocess.run([deess, *args], capture_output=True)
    if status is not None and r.returncode != status:
        sys.exit("deess %s: status %d, not %d: %s" % (args, r.returncode, status, r.stderr.decode()))
    return r


checked = set()


def check(report=None, manifest=None):
    if report is not None:
        doc = json.load(open(report))
        report_check.validate(doc)
        for entry in doc["files"]:
            checked.update(entry)
    if manifest is not None:
        for line in open(manifest, encoding="utf-8"):
            entry = json.loads(line)
            line_check.validate(entry)
            checked.update(entry)


os.mkdir("out")
open("out/mono.wav", "wb").write(b"")  # an existing output: that input fails
# Processed (mono, stereo unlinked with per-channel figures, truncated), failed (not audio, existing
# output), and a name that is not UTF-8.
run("mono.wav", "stereo.wav", "cut.wav", "noise.wav", odd, "--output-dir", "out", "--stereo", "unlinked",
    "--report", "run.json", "--manifest", "run.jsonl", "--plot", "plot.svg", status=1)
check("run.json", "run.jsonl")
# Skipped on resuming; relative threshold; analysis (no output); listen.
run("stereo.wav", "--output-dir", "out", "--skip-existing", "--manifest", "resume.jsonl", "--relative", "-20",
    status=0)
check(manifest="resume.jsonl")
run("stereo.wav", "mono.wav", "-n", "--report", "analysis.json", "--manifest", "analysis.jsonl", status=0)
check("analysis.json", "analysis.jsonl")
run("mono.wav", "-o", "band.wav", "--listen", "--report", "listen.json", "--preset", "speech", status=0)
check("listen.json")

# The summary of those manifests, with a line cut short as a kill leaves it.
with open("cut.jsonl", "w") as f:
    f.write('{"schemaVersion": 1, "status": "proc')
run("--summarize", "run.jsonl", "resume.jsonl", "analysis.jsonl", "cut.jsonl", "--report", "summary.json",
    status=1)
summary = json.load(open("summary.json"))
summary_check.validate(summary)
assert summary["summary"]["unreadableLines"] == 1, summary["summary"]
# noise.wav failed; mono.wav failed in the first run but was analysed later, and counts as processed.
assert summary["summary"]["failed"] == 1 and summary["summary"]["processed"] == 4, summary["summary"]

# Every documented key of an entry is written by some run, but the ones other features add.
entry = schema["$defs"]["entryMembers"]["properties"]
added = {k for k, v in entry.items() if v.get("description", "").startswith("Added by")}
missing = set(entry) - added - checked - {"plotError"}
assert not missing, "documented but never written: %s" % sorted(missing)
# The settings the schema lists are the table's names, all of them.
settings = json.load(open("listen.json"))["files"][0]["settings"]
assert set(settings) == set(schema["$defs"]["settings"]["properties"]), sorted(settings)
print("report schema: all passed (%d keys)" % len(checked))
