// Outlined capital lettering from a small stroke font, anti-aliased by
// supersampling. Only exact IEEE operations are used, so the picture is the
// same on every machine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int picture_width = 229;
constexpr int picture_height = 113;

struct TextBox {
    int top, bottom;  // rows, inclusive
    int left, right;  // columns, inclusive
};

struct TextLine {
    std::string text;        // capitals, digits, space and + . -
    TextBox box;
    double letter_spacing;   // font units between letters
    double stroke_radius;    // pixels from a stroke's centre to its outer edge
};

// The three lines of the presentation and their boxes.
std::vector<TextLine> credit_lines();

// Draws the lines into a black picture_width x picture_height picture, each
// stretched to fill its box; nothing is drawn outside the boxes. Returns an
// empty picture and sets `error` when a line holds a character the font
// lacks or a box is out of the picture.
std::vector<uint8_t> draw_credits(const std::vector<TextLine>& lines, std::string& error);
