// The list of files to play: plain files as given, folders as the XM
// modules under them (sorted, so a folder plays in the same order each
// time), m3u and pls playlists as their entries; and its shuffled order.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>

#include "play.h"
#include "tool.h"

namespace {

namespace fs = std::filesystem;

// Playlists within playlists stop here.
constexpr int max_playlist_depth = 8;
// Lines longer than this are no path a playlist means.
constexpr size_t max_line_bytes = 4096;
// A playlist larger than this is no list of paths; a list longer than
// this (playlists that name each other over and over) is cut.
constexpr uintmax_t max_playlist_bytes = 16u << 20;
constexpr size_t max_files = 100000;

struct Expanding {
    std::vector<std::string> files;
    std::vector<std::string>& problems;
    std::vector<fs::path> open;  // the playlists being read, outermost first
    bool cut = false;            // max_files reached
};

void add_file(Expanding& e, const std::string& path) {
    if (e.files.size() >= max_files) {
        if (!e.cut) e.problems.push_back("more than " + std::to_string(max_files) + " files: the rest are left out");
        e.cut = true;
        return;
    }
    e.files.push_back(path);
}

void expand(Expanding& e, const std::string& path, int depth);

bool is_playlist(const std::string& path) {
    return ends_with_ignoring_case(path, ".m3u") || ends_with_ignoring_case(path, ".m3u8") ||
           ends_with_ignoring_case(path, ".pls");
}

void add_folder(Expanding& e, const std::string& folder) {
    std::vector<std::string> found;
    std::error_code error;
    fs::recursive_directory_iterator walk(folder, fs::directory_options::skip_permission_denied, error);
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        std::error_code ignored;
        if (walk->is_regular_file(ignored) && ends_with_ignoring_case(walk->path().string(), ".xm"))
            found.push_back(walk->path().string());
    }
    if (error) e.problems.push_back("cannot read all of folder " + quote(folder) + ": " + error.message());
    if (found.empty()) {
        e.problems.push_back("no XM modules in folder " + quote(folder));
        return;
    }
    std::sort(found.begin(), found.end());
    for (const std::string& file : found) add_file(e, file);
}

// An entry of a playlist as a path: relative ones from the playlist's folder.
std::string entry_path(const std::string& playlist, const std::string& entry) {
    if (!entry.empty() && entry[0] == '/') return entry;
    const fs::path folder = fs::path(playlist).parent_path();
    return folder.empty() ? entry : (folder / entry).string();
}

void add_playlist(Expanding& e, const std::string& playlist, int depth) {
    std::error_code error;
    const fs::path same = fs::weakly_canonical(playlist, error);
    if (!error && std::find(e.open.begin(), e.open.end(), same) != e.open.end()) {
        e.problems.push_back("playlist " + quote(playlist) + " names itself (through playlists it names): left out there");
        return;
    }
    std::ifstream in(playlist, std::ios::binary);
    if (!in) {
        const std::string reason = unreadable_reason(playlist);
        e.problems.push_back("cannot read playlist " + quote(playlist) + (reason.empty() ? "" : ": " + reason));
        return;
    }
    const uintmax_t size = fs::file_size(playlist, error);
    if (!error && size > max_playlist_bytes) {
        e.problems.push_back("playlist " + quote(playlist) + " is too large to be a playlist (" + std::to_string(size >> 20) + " MiB)");
        return;
    }
    e.open.push_back(same);
    const bool pls = ends_with_ignoring_case(playlist, ".pls");
    const size_t before = e.files.size();
    std::string line;
    int number = 0;
    while (!e.cut && std::getline(in, line)) {
        number++;
        if (line.size() > max_line_bytes) {
            e.problems.push_back("playlist " + quote(playlist) + " line " + std::to_string(number) + ": too long");
            continue;
        }
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
        if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);  // a UTF-8 mark
        std::string entry;
        if (pls) {
            // FileN=path; the titles, lengths and the header say nothing we use.
            if (line.rfind("File", 0) != 0 || line.find('=') == std::string::npos) continue;
            entry = line.substr(line.find('=') + 1);
        } else {
            if (line.empty() || line[0] == '#') continue;
            entry = line;
        }
        if (entry.rfind("file://", 0) == 0) entry.erase(0, 7);
        if (entry.empty()) continue;
        const std::string where = "playlist " + quote(playlist) + " line " + std::to_string(number) + ": ";
        if (entry.find("://") != std::string::npos) {
            e.problems.push_back(where + quote(entry) + ": only files and folders can be played, not addresses");
            continue;
        }
        const std::string path = entry_path(playlist, entry);
        std::error_code missing;
        if (!fs::exists(path, missing)) {
            e.problems.push_back(where + quote(path) + ": no such file or folder");
            continue;
        }
        expand(e, path, depth + 1);
    }
    if (e.files.size() == before) e.problems.push_back("playlist " + quote(playlist) + " names nothing to play");
    e.open.pop_back();
}

void expand(Expanding& e, const std::string& path, int depth) {
    std::error_code error;
    if (fs::is_directory(path, error)) {
        add_folder(e, path);
    } else if (is_playlist(path)) {
        if (depth >= max_playlist_depth)
            e.problems.push_back("playlist " + quote(path) + ": playlists nested more than " +
                                 std::to_string(max_playlist_depth) + " deep");
        else
            add_playlist(e, path, depth);
    } else {
        // A file is kept as given: loading it says what is wrong with it.
        add_file(e, path);
    }
}

}  // namespace

std::vector<std::string> expand_arguments(const std::vector<std::string>& arguments, std::vector<std::string>& problems) {
    Expanding e{{}, problems, {}, false};
    for (const std::string& argument : arguments) expand(e, argument, 0);
    return std::move(e.files);
}

std::vector<size_t> play_order(size_t count, bool shuffled, size_t first, uint32_t seed) {
    std::vector<size_t> order(count);
    for (size_t i = 0; i < count; i++) order[i] = i;
    if (!shuffled || count < 2) return order;
    std::mt19937 random(seed);
    std::shuffle(order.begin(), order.end(), random);
    // The file playing stays first: shuffling reorders what comes after.
    if (first < count) std::iter_swap(order.begin(), std::find(order.begin(), order.end(), first));
    return order;
}
