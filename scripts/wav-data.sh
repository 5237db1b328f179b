# Sourced by the tests that compare a WAV file's samples with a render's.
# wav_data FILE: writes the bytes of FILE's data chunk; where it has none,
# calls the caller's `fail` with the reason.
wav_data() {
    local file=$1 position=12 size id total
    total=$(stat -c %s "$file")
    while [ "$position" -lt "$total" ]; do
        id=$(dd if="$file" bs=1 skip="$position" count=4 status=none)
        size=$(od -An -tu4 -j $((position + 4)) -N4 "$file" | tr -d ' ')
        if [ "$id" = data ]; then
            tail -c +$((position + 9)) "$file" | head -c "$size"
            return
        fi
        position=$((position + 8 + size + size % 2))
    done
    fail "$file has no data chunk"
}
