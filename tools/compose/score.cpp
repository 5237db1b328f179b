// The piece is in A minor at 145 BPM, speed 7: a row is a sixteenth note, a
// bar is 16 rows, a pattern is four bars of one chord each. Accents (a chord
// stab, a crash and, where the kick rests, a hit) fall on the rows that the
// pictures pulse on, in every pattern.
#include "score.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "synth.h"
#include "xm_effects.h"

namespace {

constexpr int channels = 16;
constexpr int rows = 64;
constexpr int accent_rows[7] = {3, 10, 20, 26, 35, 42, 52};

enum Track : int {
    t_kick = 0, t_snare = 1, t_hat = 2, t_bass = 3, t_lead = 4, t_echo = 5,
    t_pad = 6,    // 6, 7, 8: the three chord voices
    t_stab = 9,   // 9, 10, 11
    t_crash = 12, t_arp = 13, t_perc = 14, t_fx = 15
};

// Exy as one parameter byte.
constexpr uint8_t extended(uint8_t command, int y) { return static_cast<uint8_t>(command << 4 | y); }
constexpr uint8_t key_off = xm_key_off_note;

// "A4", "C#5", "G#3": XM note numbers, C-4 (middle C) being 49.
uint8_t pitch(const std::string& name) {
    static const int steps[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
    const bool sharp = name.size() == 3 && name[1] == '#';
    const char octave = name.empty() ? 0 : name.back();
    if (name.size() != (sharp ? 3u : 2u) || name[0] < 'A' || name[0] > 'G' || octave < '0' || octave > '7') {
        std::fprintf(stderr, "vornquix-compose: the score holds a bad note name '%s'\n", name.c_str());
        std::abort();
    }
    return static_cast<uint8_t>(12 * (octave - '0') + steps[name[0] - 'A'] + (sharp ? 1 : 0) + 1);
}

struct Chord {
    const char* name;
    const char* bass;       // root, octave 1-2
    const char* voices[3];  // pad voicing around middle C
    uint8_t arpeggio;       // 0xy of the chord above its root
    const char* arp_root;
};

const Chord chord_table[] = {
    {"Am", "A1", {"A3", "C4", "E4"}, 0x37, "A4"},
    {"F", "F1", {"A3", "C4", "F4"}, 0x47, "F4"},
    {"C", "C2", {"G3", "C4", "E4"}, 0x47, "C5"},
    {"G", "G1", {"G3", "B3", "D4"}, 0x47, "G4"},
    {"Em", "E2", {"G3", "B3", "E4"}, 0x37, "E4"},
    {"Dm", "D2", {"A3", "D4", "F4"}, 0x37, "D4"},
    {"E", "E1", {"G#3", "B3", "E4"}, 0x47, "E4"},
};

const Chord& chord(const std::string& name) {
    for (const Chord& c : chord_table)
        if (name == c.name) return c;
    std::fprintf(stderr, "vornquix-compose: the score names an unknown chord '%s'\n", name.c_str());
    std::abort();
}

XmCell& at(XmPattern& p, int row, int track) {
    return p.cells.at(static_cast<size_t>(row * channels + track));
}

// Master level in percent: every volume in the score is scaled by it, so the
// whole mix can be raised or lowered in one place.
constexpr int master_level = 110;

// A note with its instrument; volume < 0 keeps the sample's default.
void play(XmPattern& p, int row, int track, uint8_t note, uint8_t instrument, int volume,
          uint8_t effect = 0, uint8_t param = 0) {
    XmCell& c = at(p, row, track);
    c.note = note;
    c.instrument = instrument;
    const int level = volume * master_level / 100;
    c.volume = volume < 0 ? 0 : static_cast<uint8_t>(0x10 + (level > 64 ? 64 : level));
    c.effect = effect;
    c.param = param;
}

void effect(XmPattern& p, int row, int track, uint8_t effect, uint8_t param) {
    at(p, row, track).effect = effect;
    at(p, row, track).param = param;
}

struct Section {
    const char* chords[4];
    int drums;             // 0 none, 1 hats, 2 half-time kick, 3 full groove
    int bass;              // 0 none, 1 long notes, 2 driving, 3 driving with slides
    const char* melody;    // 64 tokens, or null
    int lead_volume;
    bool echo;             // a dotted-eighth echo of the lead on its own track
    bool harmony;          // a diatonic third below the lead
    int pad;               // 0 none, 1 swelling, 2 held
    int stab_volume;
    int crash_volume;
    bool accent_hits;      // a low hit on each accent where no kick plays
    int arp;               // 0 none, 1 eighths, 2 sixteenths with panning slides
    int fill;              // 0 none, 1 toms and a snare roll, 2 a rising retrigger roll
    bool riser;            // a noise sweep through the last two bars
};

void write_drums(XmPattern& p, const Section& s) {
    for (int row = 0; row < rows; row++) {
        const int beat_row = row % 16;
        const bool in_fill = s.fill != 0 && row >= 56;
        if (s.drums >= 1 && !in_fill) {
            // Open hat on the off-beat, closed ones (cut after two ticks) between.
            if (beat_row % 4 == 2) play(p, row, t_hat, pitch("C4"), hihat, s.drums >= 3 ? 34 : 26);
            else if (s.drums >= 2 || beat_row % 2 == 0)
                play(p, row, t_hat, pitch("C4"), hihat, (beat_row % 4 == 0 ? 24 : 15) + (s.drums >= 3 ? 4 : 0),
                     fx_extended, extended(ex_note_cut, 2));
        }
        if (s.drums >= 2 && !in_fill) {
            const bool kick_here = s.drums >= 3 ? beat_row % 4 == 0 : beat_row == 0 || beat_row == 8 ||
                                                                   (row >= 32 && beat_row % 4 == 0);
            if (kick_here) play(p, row, t_kick, pitch("C4"), kick, 60);
        }
        if (s.drums >= 3 && !in_fill) {
            if (beat_row == 4 || beat_row == 12) play(p, row, t_snare, pitch("C4"), snare, 46);
            // A ghost snare, pushed late within the row.
            if (beat_row == 15 && (row / 16) % 2 == 1)
                play(p, row, t_snare, pitch("C4"), snare, 16, fx_extended, extended(ex_note_delay, 4));
        }
    }
    if (s.drums >= 3 && s.fill == 0)
        play(p, 62, t_kick, pitch("C4"), kick, 44);
}

void write_fill(XmPattern& p, const Section& s) {
    if (s.fill == 1) {
        // Toms from the kick sample, each bending down; under them a snare roll
        // whose retrigger interval shrinks.
        const char* toms[4] = {"E5", "C5", "A4", "F4"};
        for (int i = 0; i < 4; i++) play(p, 56 + 2 * i, t_perc, pitch(toms[i]), kick, 50, fx_porta_down, 0x0C);
        const uint8_t intervals[4] = {4, 3, 2, 1};
        for (int i = 0; i < 4; i++)
            play(p, 56 + 2 * i, t_snare, pitch("C4"), snare, 22 + 8 * i, fx_extended,
                 extended(ex_retrigger, intervals[i]));
        play(p, 56, t_kick, pitch("C4"), kick, 60);
        play(p, 60, t_kick, pitch("C4"), kick, 60);
    } else if (s.fill == 2) {
        // A multi-retrigger roll growing louder on every repeat.
        play(p, 48, t_snare, pitch("C4"), snare, 8, fx_retrigger, 0xA3);
        for (int row = 49; row < rows; row++) effect(p, row, t_snare, fx_retrigger, row < 56 ? 0xA3 : 0xB2);
    }
}

void write_bass(XmPattern& p, const Section& s) {
    if (s.bass == 0) return;
    for (int bar = 0; bar < 4; bar++) {
        const Chord& c = chord(s.chords[bar]);
        const uint8_t root = pitch(c.bass);
        const int base = bar * 16;
        if (s.bass == 1) {
            play(p, base, t_bass, root, bass, 32);
            at(p, base + 13, t_bass).note = key_off;
            continue;
        }
        // Octave jumps on the accents, a fifth to lead into the next bar.
        const int offsets[8] = {0, 2, 3, 6, 8, 10, 11, 14};
        const int intervals[8] = {0, 0, 12, 0, 0, 12, 0, 7};
        const int volumes[8] = {36, 24, 34, 27, 33, 34, 23, 29};
        for (int i = 0; i < 8; i++) {
            const int row = base + offsets[i];
            play(p, row, t_bass, static_cast<uint8_t>(root + intervals[i]), bass, volumes[i]);
            if (intervals[i] == 0 && i % 2 == 1) effect(p, row, t_bass, fx_extended, extended(ex_note_cut, 4));
        }
        if (s.bass == 3 && bar > 0) {
            // Glide into the new root instead of striking it.
            XmCell& first = at(p, base, t_bass);
            first.instrument = 0;
            first.effect = fx_tone_porta;
            first.param = 0x30;
        }
        if (s.bass == 3 && bar == 3) {
            play(p, base + 14, t_bass, static_cast<uint8_t>(root + 12), bass, 32, fx_porta_down, 0x06);
            effect(p, base + 15, t_bass, fx_porta_down, 0x00);
        }
    }
}

// Notes of A natural minor, for the harmony a third below the lead.
uint8_t third_below(uint8_t note) {
    static const int scale[7] = {0, 2, 3, 5, 7, 8, 10};  // from A
    const int from_a = (note - pitch("A0")) % 12;
    for (int i = 0; i < 7; i++) {
        if (scale[i] == from_a) {
            const int lower = scale[(i + 5) % 7];
            const int down = (from_a - lower + 12) % 12;
            return static_cast<uint8_t>(note - down);
        }
    }
    return static_cast<uint8_t>(note - 3);  // outside the scale (G#): a minor third
}

std::vector<std::string> tokens(const char* text) {
    std::vector<std::string> out;
    std::string word;
    for (const char* c = text;; c++) {
        if (*c == ' ' || *c == 0) {
            if (!word.empty()) out.push_back(word);
            word.clear();
            if (*c == 0) break;
        } else {
            word += *c;
        }
    }
    if (out.size() != rows) {
        std::fprintf(stderr, "vornquix-compose: a melody has %zu rows, not %d\n", out.size(), rows);
        std::abort();
    }
    return out;
}

// Lead melody: "-" holds, "^" releases, "~X" glides to X (tone portamento).
// Held notes get vibrato from their third row on; the last note of the
// pattern fades with vibrato and a volume slide.
void write_lead(XmPattern& p, const Section& s) {
    if (!s.melody) return;
    const std::vector<std::string> melody = tokens(s.melody);
    int held_since = -1;
    for (int row = 0; row < rows; row++) {
        const std::string& t = melody[static_cast<size_t>(row)];
        if (t == "-") {
            if (held_since >= 0 && row - held_since >= 2)
                effect(p, row, t_lead, row >= 56 ? fx_vibrato_slide : fx_vibrato,
                       row >= 56 ? 0x02 : (row - held_since == 2 ? 0x46 : 0x00));
            continue;
        }
        if (t == "^") {
            at(p, row, t_lead).note = key_off;
            held_since = -1;
            continue;
        }
        const bool glide = t[0] == '~';
        const uint8_t note = pitch(glide ? t.substr(1) : t);
        if (glide) play(p, row, t_lead, note, 0, -1, fx_tone_porta, 0x18);
        else play(p, row, t_lead, note, lead, s.lead_volume);
        held_since = row;
        if (s.harmony && !glide)
            play(p, row, t_fx, third_below(note), lead, s.lead_volume * 2 / 3, fx_panning, 0x60);
    }
    if (!s.echo) return;
    // Dotted-eighth echo: three rows late, quieter, panned to the other side.
    for (int row = 0; row + 3 < rows; row++) {
        const std::string& t = melody[static_cast<size_t>(row)];
        if (t == "-") continue;
        if (t == "^") {
            at(p, row + 3, t_echo).note = key_off;
            continue;
        }
        const uint8_t note = pitch(t[0] == '~' ? t.substr(1) : t);
        play(p, row + 3, t_echo, note, lead, s.lead_volume / 3, fx_panning, 0x50);
    }
}

void write_pad(XmPattern& p, const Section& s) {
    if (s.pad == 0) return;
    const uint8_t pans[3] = {0xA8, 0x80, 0x58};
    const char* previous = "";
    for (int bar = 0; bar < 4; bar++) {
        if (std::string(previous) == s.chords[bar]) continue;  // a repeated chord rings on
        previous = s.chords[bar];
        const Chord& c = chord(s.chords[bar]);
        for (int v = 0; v < 3; v++) {
            const int track = t_pad + v;
            const int row = bar * 16;
            if (bar > 0) {
                // Later chords: each voice glides to its new note, so the
                // pad never breaks off inside a pattern.
                play(p, row, track, pitch(c.voices[v]), 0, -1, fx_tone_porta, 0x06);
                continue;
            }
            play(p, row, track, pitch(c.voices[v]), pad, s.pad == 1 ? 6 : 20, fx_panning, pans[v]);
            if (s.pad == 1) {
                // Swell: slide the volume up on every other row of the first
                // bar, from 6 to 30.
                for (int r = row + 2; r < row + 10; r += 2) effect(p, r, track, fx_volume_slide, 0x10);
            }
        }
    }
}

void write_accents(XmPattern& p, const Section& s) {
    for (int a = 0; a < 7; a++) {
        const int row = accent_rows[a];
        const Chord& c = chord(s.chords[row / 16]);
        for (int v = 0; v < 3; v++)
            play(p, row, t_stab + v, static_cast<uint8_t>(pitch(c.voices[v]) + 12), stab, s.stab_volume,
                 fx_extended, extended(ex_note_cut, 6));
        // A full crash opens each half of the pattern; the other accents get
        // the crash's attack alone, cut short and panned to alternate sides.
        if (row == 3 || row == 35) play(p, row, t_crash, pitch("C4"), crash, s.crash_volume * 3 / 2);
        else play(p, row, t_crash, pitch("D4"), crash, s.crash_volume * 5 / 4, fx_panning, a % 2 == 0 ? 0x48 : 0xB8);
        if (row != 3 && row != 35) effect(p, row + 1, t_crash, fx_extended, extended(ex_note_cut, 3));
        const bool kick_plays = at(p, row, t_kick).note != 0;
        if (s.accent_hits && !kick_plays) play(p, row, t_perc, pitch("G3"), kick, 50);
    }
}

void write_arp(XmPattern& p, const Section& s) {
    if (s.arp == 0) return;
    for (int bar = 0; bar < 4; bar++) {
        const Chord& c = chord(s.chords[bar]);
        const uint8_t root = pitch(c.arp_root);
        for (int i = 0; i < 16; i += 2) {
            const int row = bar * 16 + i;
            const uint8_t note = static_cast<uint8_t>(root + (i % 8 == 4 ? 12 : 0));
            play(p, row, t_arp, note, pluck, i % 4 == 0 ? 22 : 15, fx_arpeggio, c.arpeggio);
            if (s.arp == 2) {
                // Between the plucks the tone drifts across the stereo field.
                effect(p, row + 1, t_arp, fx_panning_slide, bar % 2 == 0 ? 0x30 : 0x03);
            } else {
                effect(p, row + 1, t_arp, fx_arpeggio, c.arpeggio);
            }
        }
    }
}

void write_riser(XmPattern& p, const Section& s) {
    if (!s.riser) return;
    // Noise pitched down two octaves, bending up while it grows louder.
    play(p, 32, t_fx, pitch("C2"), crash, 6, fx_porta_up, 0x03);
    for (int row = 33; row < rows; row++) {
        at(p, row, t_fx).volume = static_cast<uint8_t>(vc_volume_up << 4 | 1);
        effect(p, row, t_fx, fx_porta_up, 0x00);
    }
}

XmPattern write_pattern(const Section& s) {
    XmPattern p;
    p.rows = rows;
    p.cells.assign(static_cast<size_t>(rows * channels), XmCell{});
    write_drums(p, s);
    write_fill(p, s);
    write_bass(p, s);
    write_lead(p, s);
    write_pad(p, s);
    write_arp(p, s);
    write_riser(p, s);
    write_accents(p, s);
    return p;
}

// Melodies, one token per row, sixteen per bar.
const char* melody_a =
    "E5 - - A5 - - G5 - E5 - D5 - - - C5 -  "
    "C5 - - D5 - - E5 - - - A4 - - - ^ -  "
    "E5 - - G5 - - A5 - G5 - E5 - - - D5 -  "
    "D5 - - E5 - - D5 - B4 - G4 - - - - -";
const char* melody_b =
    "A5 - - C6 - - A5 - G5 - F5 - - - E5 -  "
    "D5 - - G5 - - B5 - A5 - G5 - - - D5 -  "
    "E5 - - G5 - - B5 - C6 - B5 - G5 - E5 -  "
    "A5 - - - - - - - E5 - ~A5 - - - - -";
const char* melody_c =
    "F5 - A5 - D6 - - A5 - - F5 - E5 - D5 -  "
    "D5 - G5 - B5 - - D6 - - B5 - A5 - G5 -  "
    "E5 - G5 - C6 - - G5 - - E5 - D5 - C5 -  "
    "B4 - - G#5 - - ~B5 - - - - - - - ^ -";
const char* melody_slow =
    "C5 - - - - - - - A4 - - - C5 - - -  "
    "D5 - - - - - - - B4 - - - G4 - - -  "
    "E5 - - - - - - - - - - - ~A5 - - -  "
    "- - - - - - - - ^ - - - - - - -";
const char* melody_rise =
    "E5 - - - - - - - - - - - D5 - E5 -  "
    "F5 - - - - - - - - - - - E5 - F5 -  "
    "G5 - - - - - - - - - - - A5 - G5 -  "
    "B5 - - - - - - - ~D6 - - - - - - -";
const char* melody_tease =
    "- - - - - - - - - - - - - - - -  "
    "- - - - - - - - - - - - - - - -  "
    "E5 - - A5 - - G5 - E5 - D5 - - - C5 -  "
    "C5 - - D5 - - E5 - - - ^ - - - - -";

// Sections by pattern number. 0, 1 and 4 are sketches the order table does
// not use; the song runs 2 3 | 7 7 | 9 9 6 6 | 8 8 | 10 10 | 5 5 7 7 3.
const Section sections[11] = {
    // 0: drum sketch
    {{"Am", "F", "C", "G"}, 3, 0, nullptr, 0, false, false, 0, 24, 20, false, 0, 1, false},
    // 1: bass and drums sketch
    {{"Am", "F", "C", "G"}, 3, 2, nullptr, 0, false, false, 0, 24, 20, false, 0, 0, false},
    // 2: intro, pads swelling under the title
    {{"Am", "Am", "F", "G"}, 1, 0, nullptr, 0, false, false, 1, 22, 22, true, 0, 0, false},
    // 3: intro, second half; also the last order before the song starts over
    {{"Am", "Am", "F", "G"}, 2, 1, melody_tease, 30, true, false, 2, 26, 24, true, 1, 1, true},
    // 4: breakdown sketch
    {{"F", "G", "Am", "Am"}, 0, 0, nullptr, 0, false, false, 1, 20, 18, true, 0, 0, false},
    // 5: finale, the main theme with its harmony
    {{"Am", "F", "C", "G"}, 3, 3, melody_a, 48, false, true, 2, 30, 30, false, 2, 0, false},
    // 6: main theme, second melody
    {{"F", "G", "Em", "Am"}, 3, 2, melody_b, 48, true, false, 2, 28, 28, false, 1, 0, false},
    // 7: build-up, the arpeggio hook and a long rising line over the full groove
    {{"Am", "F", "C", "G"}, 3, 2, melody_rise, 34, true, false, 2, 30, 28, false, 2, 1, true},
    // 8: the new section, a different progression and melody
    {{"Dm", "G", "C", "E"}, 3, 3, melody_c, 46, true, false, 2, 28, 28, false, 2, 0, false},
    // 9: main theme
    {{"Am", "F", "C", "G"}, 3, 2, melody_a, 48, true, false, 2, 28, 28, false, 1, 0, false},
    // 10: breakdown, no drums, a rising roll at its end
    {{"F", "G", "Am", "Am"}, 0, 1, melody_slow, 34, true, false, 1, 24, 22, true, 0, 2, true},
};

}  // namespace

XmModule compose_song() {
    XmModule m;
    m.name = "vornquix";
    m.tracker = "vornquix-compose";
    m.channels = channels;
    m.orders = {2, 3, 7, 7, 9, 9, 6, 6, 8, 8, 10, 10, 5, 5, 7, 7, 3};
    m.restart_position = 0;
    m.flags = 1;
    m.speed = 7;
    m.bpm = 145;
    for (const Section& s : sections) m.patterns.push_back(write_pattern(s));
    m.instruments = make_instruments();
    return m;
}
