# Shared by the pipe and batch tests: fixtures made with ffmpeg from fixed seeds, and comparisons.
set -euo pipefail

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Hiss-heavy noise, so that the de-esser reduces: $1 path, $2 codec, $3 channels, $4 seconds, $5 seed.
make_audio() {
  ffmpeg -nostdin -v error -y -f lavfi -i "anoisesrc=d=$4:c=white:a=0.7:seed=$5" -af "highpass=f=3000" \
    -ac "$3" -ar 48000 -c:a "$2" "$1"
}

# The sample bytes of a WAV file's data chunk (to the end when its size is unknown) on stdout.
wav_data() {
  python3 - "$1" <<'PY'
import sys
d = open(sys.argv[1], 'rb').read()
assert d[:4] == b'RIFF' and d[8:12] == b'WAVE', sys.argv[1] + ': not WAV'
i = 12
while i + 8 <= len(d):
    size = int.from_bytes(d[i + 4:i + 8], 'little')
    if d[i:i + 4] == b'data':
        sys.stdout.buffer.write(d[i + 8:] if size in (0, 0xFFFFFFFF) else d[i + 8:i + 8 + size])
        sys.exit(0)
    i += 8 + size + (size & 1)
sys.exit(sys.argv[1] + ': no data chunk')
PY
}

same_samples() {
  cmp -s <(wav_data "$1") <(wav_data "$2") || fail "$3: the samples of $1 and $2 differ"
}

# Every file of two folders, byte for byte, and no more files in one than in the other.
same_folders() {
  diff <(cd "$1" && ls -A) <(cd "$2" && ls -A) >&2 || fail "$3: $1 and $2 hold different files"
  local f
  for f in "$1"/*; do
    cmp -s "$f" "$2/$(basename "$f")" || fail "$3: $(basename "$f") differs between $1 and $2"
  done
}

# A batch of inputs of several formats, names with spaces among them; the list goes to $1/list.txt.
make_batch() {
  local dir=$1 i
  mkdir -p "$dir/in"
  : >"$dir/list.txt"
  local codecs=(pcm_s16le pcm_s24le pcm_f32le flac pcm_s16le)
  for i in $(seq 1 10); do
    local codec=${codecs[$((i % 5))]} ext=wav
    [[ $codec == flac ]] && ext=flac
    local name="$dir/in/take $i.$ext"
    make_audio "$name" "$codec" $((1 + i % 2)) 1.5 "$i"
    echo "$name" >>"$dir/list.txt"
  done
}
