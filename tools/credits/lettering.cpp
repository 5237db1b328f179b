/*
 * Renders text lines into an 8-bit greyscale picture of picture_width by picture_height pixels.
 * draw_credits checks each line's box, layout turns the text into straight segments in font units
 * from the stroke table, and draw_line scales those segments to fill the box and shades each pixel
 * by supersampled distance to the nearest segment. Subsamples near a stroke's edge get the bright
 * rim level and deeper ones the dimmer core level, giving outlined letters. Lines draw in turn
 * into one picture, and draw_line assigns every pixel of its box, so a later box overwrites an
 * earlier one where they overlap.
 */
#include "lettering.h"

#include <cmath>
#include <sstream>

namespace {

// Glyphs on a grid 6 units high (y down), as polylines: pairs of
// coordinates, strokes separated by ';'. Corners are cut for a squared-off
// look that keeps its shape at small sizes.
struct Glyph {
    char c;
    double width;
    const char* strokes;
};

// Any character not listed, such as a lower-case letter, makes layout fail.
const Glyph font[] = {
    {'A', 4, "0 6 0 1 1 0 3 0 4 1 4 6 ; 0 3.4 4 3.4"},
    {'B', 4, "0 0 3 0 4 1 4 2 3 3 0 3 ; 3 3 4 4 4 5 3 6 0 6 0 0"},
    {'C', 4, "4 1 3 0 1 0 0 1 0 5 1 6 3 6 4 5"},
    {'D', 4, "0 0 3 0 4 1 4 5 3 6 0 6 0 0"},
    {'E', 4, "4 0 0 0 0 6 4 6 ; 0 3 3 3"},
    {'F', 4, "4 0 0 0 0 6 ; 0 3 3 3"},
    {'G', 4, "4 1 3 0 1 0 0 1 0 5 1 6 3 6 4 5 4 3 2 3"},
    {'H', 4, "0 0 0 6 ; 4 0 4 6 ; 0 3 4 3"},
    {'I', 2, "0 0 2 0 ; 1 0 1 6 ; 0 6 2 6"},
    {'J', 4, "4 0 4 5 3 6 1 6 0 5"},
    {'K', 4, "0 0 0 6 ; 4 0 1 3 0 3 ; 1 3 4 6"},
    {'L', 4, "0 0 0 6 4 6"},
    {'M', 5, "0 6 0 0 2.5 3 5 0 5 6"},
    {'N', 4, "0 6 0 0 4 6 4 0"},
    {'O', 4, "1 0 3 0 4 1 4 5 3 6 1 6 0 5 0 1 1 0"},
    {'P', 4, "0 6 0 0 3 0 4 1 4 2 3 3 0 3"},
    {'Q', 4, "1 0 3 0 4 1 4 5 3 6 1 6 0 5 0 1 1 0 ; 2.5 4.5 4 6"},
    {'R', 4, "0 6 0 0 3 0 4 1 4 2 3 3 0 3 ; 2 3 4 6"},
    {'S', 4, "4 1 3 0 1 0 0 1 0 2 1 3 3 3 4 4 4 5 3 6 1 6 0 5"},
    {'T', 4, "0 0 4 0 ; 2 0 2 6"},
    {'U', 4, "0 0 0 5 1 6 3 6 4 5 4 0"},
    {'V', 4, "0 0 2 6 4 0"},
    {'W', 5, "0 0 1.2 6 2.5 3 3.8 6 5 0"},
    {'X', 4, "0 0 4 6 ; 4 0 0 6"},
    {'Y', 4, "0 0 2 3 4 0 ; 2 3 2 6"},
    {'Z', 4, "0 0 4 0 0 6 4 6"},
    {'0', 4, "1 0 3 0 4 1 4 5 3 6 1 6 0 5 0 1 1 0 ; 4 1 0 5"},
    {'1', 2, "0 1 1 0 1 6 ; 0 6 2 6"},
    {'2', 4, "0 1 1 0 3 0 4 1 4 2 0 6 4 6"},
    {'3', 4, "0 1 1 0 3 0 4 1 4 2 3 3 4 4 4 5 3 6 1 6 0 5 ; 1 3 3 3"},
    {'+', 4, "2 1.5 2 4.5 ; 0.5 3 3.5 3"},
    {'-', 3, "0.5 3 2.5 3"},
    {'.', 1, "0.5 5.6 0.5 6"},
    {' ', 2.5, ""},
};

// Linear search; the first entry with a matching character wins.
const Glyph* find_glyph(char c) {
    for (const Glyph& g : font)
        if (g.c == c) return &g;
    return nullptr;
}

struct Segment {
    double x0, y0, x1, y1;
};

// The line's strokes in font units, letters placed left to right.
bool layout(const TextLine& line, std::vector<Segment>& segments, double& width, std::string& error) {
    // Spacing is added only between letters, so "HI" with spacing s is 4 + s + 2 units wide.
    double pen = 0;
    for (size_t i = 0; i < line.text.size(); i++) {
        const Glyph* g = find_glyph(line.text[i]);
        if (!g) {
            error = std::string("the font has no glyph for '") + line.text[i] + "'";
            return false;
        }
        std::istringstream in(g->strokes);
        std::string word;
        std::vector<double> stroke;
        // Joins consecutive coordinate pairs of one stroke; a stroke of one point adds no segment
        // and a trailing odd number is ignored.
        auto flush = [&] {
            for (size_t k = 2; k + 1 < stroke.size(); k += 2)
                segments.push_back({pen + stroke[k - 2], stroke[k - 1], pen + stroke[k], stroke[k + 1]});
            stroke.clear();
        };
        while (in >> word) {
            if (word == ";") flush();
            else stroke.push_back(std::stod(word));
        }
        flush();
        pen += g->width + (i + 1 < line.text.size() ? line.letter_spacing : 0);
    }
    width = pen;
    // False for text that draws nothing, such as empty text or only spaces; error is left for the
    // caller to fill.
    return !segments.empty();
}

double distance_to(const Segment& s, double x, double y) {
    const double dx = s.x1 - s.x0, dy = s.y1 - s.y0;
    const double length2 = dx * dx + dy * dy;
    // Projects the point onto the segment and clamps to its ends; a zero-length segment measures
    // to its start point.
    double t = length2 > 0 ? ((x - s.x0) * dx + (y - s.y0) * dy) / length2 : 0;
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    const double ex = s.x0 + t * dx - x, ey = s.y0 + t * dy - y;
    return std::sqrt(ex * ex + ey * ey);
}

constexpr int supersampling = 4;   // per axis
constexpr double rim_width = 1.1;  // pixels of bright outline
constexpr double rim_level = 255;
constexpr double core_level = 136;  // the inside of a stroke, dimmer than its outline

void draw_line(const TextLine& line, const std::vector<Segment>& units, double units_wide,
               std::vector<uint8_t>& picture) {
    const TextBox& b = line.box;
    const double r = line.stroke_radius;
    // Stretch the text so the strokes' outer edges touch the box's sides.
    const double sx = (b.right + 1 - b.left - 2 * r) / units_wide;
    const double sy = (b.bottom + 1 - b.top - 2 * r) / 6.0;
    std::vector<Segment> px;
    for (const Segment& s : units)
        px.push_back({b.left + r + s.x0 * sx, b.top + r + s.y0 * sy, b.left + r + s.x1 * sx, b.top + r + s.y1 * sy});

    for (int y = b.top; y <= b.bottom; y++) {
        for (int x = b.left; x <= b.right; x++) {
            double sum = 0;
            for (int j = 0; j < supersampling; j++) {
                for (int i = 0; i < supersampling; i++) {
                    // Each pixel is sampled at a 4 by 4 grid of subpixel centres, 1/8, 3/8, 5/8
                    // and 7/8 across.
                    const double fx = x + (i + 0.5) / supersampling, fy = y + (j + 0.5) / supersampling;
                    double d = 1e9;
                    for (const Segment& s : px) d = std::fmin(d, distance_to(s, fx, fy));
                    // Within r - 1.1 of the edge counts as rim (255), deeper as core (136), beyond
                    // r as 0. Eight rim hits and eight misses average 127.5, rounded to 128.
                    if (d <= r) sum += d >= r - rim_width ? rim_level : core_level;
                }
            }
            picture[static_cast<size_t>(y * picture_width + x)] =
                static_cast<uint8_t>(std::nearbyint(sum / (supersampling * supersampling)));
        }
    }
}

}  // namespace

std::vector<TextLine> credit_lines() {
    return {
        {"VORNQUIX", {0, 26, 0, 225}, 2.2, 3.1},
        {"PURE SYNTH", {40, 67, 0, 166}, 1.4, 2.3},
        {"HANDMADE CODE", {81, 108, 0, 193}, 1.3, 2.2},
    };
}

std::vector<uint8_t> draw_credits(const std::vector<TextLine>& lines, std::string& error) {
    std::vector<uint8_t> picture(static_cast<size_t>(picture_width * picture_height), 0);
    for (const TextLine& line : lines) {
        const TextBox& b = line.box;
        // Boxes narrower or shorter than 8 pixels, or outside the picture, are rejected before any
        // pixel is written for this line.
        if (b.top < 0 || b.left < 0 || b.bottom >= picture_height || b.right >= picture_width ||
            b.bottom - b.top < 8 || b.right - b.left < 8) {
            error = "the box of '" + line.text + "' does not fit the picture";
            return {};
        }
        std::vector<Segment> segments;
        double width = 0;
        if (!layout(line, segments, width, error)) {
            if (error.empty()) error = "the line '" + line.text + "' draws nothing";
            return {};
        }
        draw_line(line, segments, width, picture);
    }
    return picture;
}
