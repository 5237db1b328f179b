// openmpt-rows [--runs] MODULE [RATE]: plays MODULE through libopenmpt once,
// to its end, and prints after each block of a fiftieth of a second "block
// order row", the lines `vornquix-render --timeline` writes, so that the rows
// two players play can be compared with a plain diff. --runs prints them in
// one line of runs instead, as the player tests' table of rows writes them,
// over blocks of one tick at 125 BPM (a fiftieth of a second exactly, where
// the timeline's block is rounded up to a multiple of 4 frames). Blocks past
// the song's length, which libopenmpt still fills, are left out. A song that
// libopenmpt plays in silence is said so on standard error. Exit 1 when libopenmpt cannot open the
// module.
#include <libopenmpt/libopenmpt.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The render tool's block: a fiftieth of a second, a multiple of 4 frames.
int block_length_for(int rate) { return ((rate / 50) + 3) & ~3; }

void log_nothing(const char*, void*) {}

struct At {
    int order;
    int row;
    bool operator==(const At&) const = default;
};

// "o:r" one block, "o:r*n" n blocks on that row, "o:a-b" rows a to b of
// order o one block each.
void print_runs(const std::vector<At>& blocks) {
    size_t i = 0;
    const char* space = "";
    while (i < blocks.size()) {
        size_t same = i;
        while (same + 1 < blocks.size() && blocks[same + 1] == blocks[i]) same++;
        if (same > i) {
            std::printf("%s%d:%d*%zu", space, blocks[i].order, blocks[i].row, same - i + 1);
            i = same + 1;
        } else {
            size_t last = i;
            while (last + 1 < blocks.size() && blocks[last + 1].order == blocks[i].order &&
                   blocks[last + 1].row == blocks[last].row + 1 &&
                   (last + 2 >= blocks.size() || !(blocks[last + 2] == blocks[last + 1])))
                last++;
            if (last > i) std::printf("%s%d:%d-%d", space, blocks[i].order, blocks[i].row, blocks[last].row);
            else std::printf("%s%d:%d", space, blocks[i].order, blocks[i].row);
            i = last + 1;
        }
        space = " ";
    }
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    const bool runs = argc > 1 && std::strcmp(argv[1], "--runs") == 0;
    if (runs) {
        argv++;
        argc--;
    }
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: openmpt-rows [--runs] MODULE [RATE]\n");
        return 2;
    }
    const int rate = argc == 3 ? std::atoi(argv[2]) : 44100;
    if (rate < 8000 || rate > 192000) {
        std::fprintf(stderr, "openmpt-rows: rate %s is outside 8000..192000\n", argv[2]);
        return 2;
    }
    const char* path = argv[1];
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        std::perror(path);
        return 1;
    }
    std::vector<char> bytes;
    char chunk[65536];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    std::fclose(file);

    int error = 0;
    openmpt_module* module = openmpt_module_create_from_memory2(bytes.data(), bytes.size(), log_nothing, nullptr,
                                                                nullptr, nullptr, &error, nullptr, nullptr);
    if (module == nullptr) {
        std::fprintf(stderr, "openmpt-rows: libopenmpt cannot open %s (error %d)\n", path, error);
        return 1;
    }
    // Once through, as the render tool plays a song without a length given.
    openmpt_module_set_repeat_count(module, 0);
    const int block = runs ? rate / 50 : block_length_for(rate);
    const double seconds = openmpt_module_get_duration_seconds(module);
    std::vector<int16_t> pcm(static_cast<size_t>(block) * 2);
    std::vector<At> blocks;
    bool silent = true;
    const long longest_blocks = 30L * 60 * 50;
    for (long index = 0; index < longest_blocks; index++) {
        const size_t frames = openmpt_module_read_interleaved_stereo(module, rate, block, pcm.data());
        if (frames == 0 || (static_cast<double>(index) + 0.5) * block >= seconds * rate) break;
        for (size_t k = 0; k < frames * 2 && silent; k++) silent = pcm[k] == 0;
        const At at{openmpt_module_get_current_order(module), openmpt_module_get_current_row(module)};
        if (runs) blocks.push_back(at);
        else std::printf("%ld %d %d\n", index, at.order, at.row);
        if (frames < static_cast<size_t>(block)) break;
    }
    openmpt_module_destroy(module);
    if (runs) print_runs(blocks);
    if (silent) std::fprintf(stderr, "openmpt-rows: %s plays in silence\n", path);
    return 0;
}
