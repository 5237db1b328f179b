// vornquix-credits OUTPUT.raw: draws the credits picture, 229 x 113 eight-bit
// grayscale, row by row, no header. The output is the same on every run.
#include <cstdio>
#include <string>
#include <vector>

#include "lettering.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vornquix-credits OUTPUT.raw\n");
        return 2;
    }
    std::string error;
    const std::vector<uint8_t> picture = draw_credits(credit_lines(), error);
    if (picture.empty()) {
        std::fprintf(stderr, "vornquix-credits: %s\n", error.c_str());
        return 1;
    }
    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    const bool written = std::fwrite(picture.data(), 1, picture.size(), out) == picture.size();
    if (std::fclose(out) != 0 || !written) {
        std::fprintf(stderr, "vornquix-credits: cannot write %s\n", argv[1]);
        std::remove(argv[1]);
        return 1;
    }
    return 0;
}
