// vornquix-compose OUTPUT.xm: writes the presentation's song. The output is
// the same, byte for byte, on every run.
#include <cstdio>
#include <string>
#include <vector>

#include "score.h"

int main(int argc, char** argv) {
    // The literals match tool.h's exit_usage (2) and exit_failure (1).
    if (argc != 2) {
        std::fprintf(stderr, "usage: vornquix-compose OUTPUT.xm\n");
        return 2;
    }
    std::string error;
    const std::vector<uint8_t> bytes = xm_module_bytes(compose_song(), error);
    // An empty result is taken as failure, and the text left in error is printed.
    if (bytes.empty()) {
        std::fprintf(stderr, "vornquix-compose: cannot build the module: %s\n", error.c_str());
        return 1;
    }
    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    // fclose is checked too, because buffered bytes may only fail when flushed. On any failure the
    // partial file is removed, so no truncated module is left behind.
    if (std::fclose(out) != 0 || !written) {
        std::fprintf(stderr, "vornquix-compose: cannot write %s\n", argv[1]);
        std::remove(argv[1]);
        return 1;
    }
    return 0;
}
