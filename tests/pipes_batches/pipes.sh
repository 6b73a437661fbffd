#!/usr/bin/env bash
# deess in pipes as a podcast route uses it: ffmpeg into deess into ffmpeg (and sox, and cat), each equal
# sample for sample to the file route; only audio on stdout; the usage errors of stdin and stdout.
# Usage: pipes.sh DEESS WORKDIR
source "$(dirname "$0")/common.sh"
deess=$1 work=$2
rm -rf "$work" && mkdir -p "$work" && cd "$work"

for codec in pcm_s16le pcm_s24le pcm_s32le pcm_f32le; do
  for channels in 1 2; do
    what="$codec, $channels channel(s)"
    make_audio in.wav "$codec" "$channels" 3 7
    "$deess" in.wav -o file.wav --force >file.txt
    ffmpeg -nostdin -v error -i in.wav -c:a "$codec" -f wav - | "$deess" - -o - 2>summary.txt |
      ffmpeg -nostdin -v error -y -f wav -i - -c:a "$codec" piped.wav
    same_samples file.wav piped.wav "ffmpeg | deess | ffmpeg, $what"
    grep -q "reduction heard" summary.txt || fail "$what: no summary on stderr"
    # What deess writes into the pipe, as it is: the unknown-size header and the samples, nothing else.
    cat in.wav | "$deess" - -o - 2>/dev/null | cat >stream.wav
    [[ $(head -c 4 stream.wav) == RIFF ]] || fail "$what: stdout does not start with the WAV header"
    [[ $(od -An -tx1 -j4 -N4 stream.wav | tr -d ' ') == ffffffff ]] || fail "$what: RIFF size not unknown"
    same_samples file.wav stream.wav "cat | deess, $what"
    # Standard output that is a file gets the real sizes, as a file route's header has them.
    cat in.wav | "$deess" - -o - >sized.wav 2>/dev/null
    riff=$(od -An -tu4 -j4 -N4 sized.wav | tr -d ' ') data=$(od -An -tu4 -j40 -N4 sized.wav | tr -d ' ')
    size=$(stat -c %s sized.wav)
    # (an odd data chunk is followed by its pad byte)
    [[ $riff == $((size - 8)) && ($data == $((size - 44)) || $data == $((size - 45))) ]] ||
      fail "$what: sizes $riff/$data in a $size-byte file"
    same_samples file.wav sized.wav "deess -o - >file, $what"
    sox -V1 sized.wav -n 2>warn.txt && [[ ! -s warn.txt ]] || fail "$what: sox warns about the sizes: $(cat warn.txt)"
    # A file holding such a stream is read to its end, not refused as cut short.
    "$deess" stream.wav -o again.wav --force >/dev/null || fail "$what: a WAV with unknown sizes is refused"
  done
done

# sox writes its own placeholder sizes into a pipe; it carries 24-bit samples exactly.
make_audio in.wav pcm_s24le 2 3 11
"$deess" in.wav -o file.wav --force >/dev/null
sox -V1 in.wav -t wav - | "$deess" - -o - 2>/dev/null | sox -V1 -t wav - -b 24 piped.wav
same_samples file.wav piped.wav "sox | deess | sox"

# Another container on stdout by name: FLAC decodes to the file route's samples.
"$deess" - -o - --type flac <in.wav >stream.flac 2>/dev/null
ffmpeg -nostdin -v error -y -i stream.flac -c:a pcm_s24le flac.wav
same_samples file.wav flac.wav "deess --type flac"
# FLAC files at the fastest and the smallest compression level hold the same samples.
ffmpeg -nostdin -v error -y -i in.wav -c:a flac -sample_fmt s32 -bits_per_raw_sample 24 in.flac
for level in 0 8; do
  "$deess" in.flac -o "c$level.flac" --compression "$level" >/dev/null
  ffmpeg -nostdin -v error -y -i "c$level.flac" -c:a pcm_s24le "c$level.wav"
  same_samples file.wav "c$level.wav" "--compression $level"
done
cmp -s c0.flac c8.flac && fail "--compression 0 and 8 wrote the same bytes: the level is not applied"

# Usage errors (status 2) and failures (1), each with its message on stderr and nothing on stdout.
make_audio other.wav pcm_s16le 1 1 3
check_status() {
  local want=$1 pattern=$2
  shift 2
  set +e
  "$deess" "$@" </dev/null >out.bin 2>err.txt
  local status=$?
  set -e
  [[ $status == "$want" ]] || fail "deess $*: status $status, not $want ($(cat err.txt))"
  grep -q -- "$pattern" err.txt || fail "deess $*: no '$pattern' in: $(cat err.txt)"
  [[ ! -s out.bin ]] || fail "deess $*: wrote to stdout"
}
echo other.wav >list.txt
check_status 2 "exactly one input" in.wav other.wav -o -
check_status 2 "cannot both read standard input" - --files-from - -o -
check_status 2 "read only once" - - -o -
check_status 2 "needs -o FILE" -
check_status 2 "unknown type" in.wav -o - --type mp3
check_status 2 "from 0 to 8" in.wav -o - --compression 9
# Float samples into FLAC, which holds up to 24 bits: the nearest it holds, with a note.
make_audio float.wav pcm_f32le 1 1 5
"$deess" float.wav -o - --type flac >float.flac 2>err.txt
grep -q "FLAC cannot hold 32-bit float samples: written as 24-bit" err.txt || fail "float into FLAC: $(cat err.txt)"
[[ $(soxi -b float.flac 2>/dev/null) == 24 ]] || fail "float into FLAC: not 24-bit"
# A stream that states its size and ends early is a take cut short, whichever way it arrives: processed
# as far as it goes, with one warning, and the same samples as the file route.
head -c 100000 in.wav >cut.wav
set +e
"$deess" - -o - <cut.wav >cut-piped.wav 2>err.txt
status=$?
set -e
[[ $status == 0 && $(grep -c "^deess: -: truncated" err.txt) == 1 ]] || fail "a cut stream: status $status, $(cat err.txt)"
"$deess" cut.wav -o cut-file.wav --force >/dev/null 2>&1
same_samples cut-file.wav cut-piped.wav "a cut stream"
# Standard input takes the containers a stream can carry; anything else (MPEG frames here) is refused
# before a decoder sees it, and so is nothing at all.
printf '\377\373\220\000%.0s' $(seq 64) >mpeg.bin
set +e
"$deess" - -o - <mpeg.bin >out.bin 2>err.txt
status=$?
set -e
[[ $status == 1 && ! -s out.bin ]] || fail "MPEG on stdin: status $status, $(wc -c <out.bin) bytes out"
grep -q -- "-: not a readable audio file (standard input carries WAV" err.txt || fail "MPEG on stdin: $(cat err.txt)"
check_status 1 "standard input is empty" - -o -
# An input without a frame still gives a stream every reader opens, in each container on stdout.
python3 -c "import wave; w = wave.open('none.wav', 'wb'); w.setnchannels(2); w.setsampwidth(2); w.setframerate(48000); w.writeframes(b''); w.close()"
for type in wav flac ogg au; do
  "$deess" - -o - --type "$type" <none.wav >"none-out.$type" 2>/dev/null || fail "an empty input as $type"
  ffprobe -v error "none-out.$type" || fail "an empty input as $type: not readable"
done
# A target that appears while its job runs is left alone: the output gets its name only when complete,
# and a name taken meanwhile is not replaced without --force. The input comes through a FIFO, so that
# the job waits for the rest of it while the test makes the target.
make_audio long.wav pcm_s16le 2 8 13
rm -f appear.wav feed && mkfifo feed
"$deess" - -o appear.wav <feed >/dev/null 2>appear.txt &
pid=$!
exec 3>feed
head -c 200000 long.wav >&3
# The job holds its output unnamed in this folder (O_TMPFILE: "#N (deleted)"), or hidden beside it.
held=
for _ in $(seq 1 400); do
  links=$(ls -l "/proc/$pid/fd" 2>/dev/null || true)
  if grep -qF -e "$PWD/#" -e "$PWD/.appear.wav" <<<"$links"; then held=1 && break; fi
  sleep 0.05
done
[[ $held ]] || fail "the job never opened its output"
echo mine >appear.wav
tail -c +200001 long.wav >&3
exec 3>&-
set +e
wait "$pid"
status=$?
set -e
[[ $status == 1 ]] || fail "a target that appeared: status $status ($(cat appear.txt))"
[[ $(cat appear.wav) == mine ]] || fail "a target that appeared while its job ran was replaced"
grep -q "appear.wav: exists (use --force to replace it)" appear.txt || fail "appeared: $(cat appear.txt)"
[[ $(ls -A | grep -c '^\.appear') == 0 ]] || fail "a temporary was left beside the target"

echo "pipes: all passed"
