// The records the composer fills and a writer for the XM 1.04 layout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct XmCell {
    uint8_t note = 0;        // 0 none, 1..96 (49 is C-4), 97 key-off
    uint8_t instrument = 0;  // 1-based, 0 none
    uint8_t volume = 0;      // volume column byte as stored
    uint8_t effect = 0;      // 0..35
    uint8_t param = 0;
};

struct XmPattern {
    int rows = 64;
    std::vector<XmCell> cells;  // rows x channels, row-major
};

struct XmPoint {
    uint16_t tick;
    uint16_t value;  // volume 0..64, panning 0..64 (32 centre)
};

struct XmEnvelope {
    std::vector<XmPoint> points;  // at most 12
    uint8_t sustain = 0, loop_start = 0, loop_end = 0;
    uint8_t flags = 0;  // bit 0 on, bit 1 sustain, bit 2 loop
};

enum : uint8_t { xm_no_loop = 0, xm_forward_loop = 1, xm_pingpong_loop = 2 };

struct XmSample {
    std::string name;
    std::vector<int16_t> values;  // plain values; -128..127 when 8-bit
    bool sixteen_bit = false;
    uint8_t loop_type = xm_no_loop;
    uint32_t loop_start = 0;   // samples
    uint32_t loop_length = 0;  // samples
    uint8_t volume = 64;
    int8_t finetune = 0;
    uint8_t panning = 128;
    int8_t relative_note = 0;
};

struct XmInstrument {
    std::string name;
    XmSample sample;  // one sample, mapped on every note
    XmEnvelope volume_envelope;
    XmEnvelope panning_envelope;
    uint8_t vibrato_type = 0, vibrato_sweep = 0, vibrato_depth = 0, vibrato_rate = 0;
    uint16_t fadeout = 0;  // subtracted (doubled by players) from 65536 per tick after key-off
};

struct XmModule {
    std::string name;
    std::string tracker;
    int channels = 16;
    std::vector<uint8_t> orders;
    int restart_position = 0;
    uint16_t flags = 1;  // linear frequency table
    int speed = 6;
    int bpm = 125;
    std::vector<XmPattern> patterns;
    std::vector<XmInstrument> instruments;
};

// The whole module as little-endian bytes. Fails (empty result, message in
// `error`) when a count or size does not fit the format's fields.
std::vector<uint8_t> xm_module_bytes(const XmModule& module, std::string& error);
