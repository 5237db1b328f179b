// The module loads of the programs, through the library.
#include "song.h"

#include <cstdint>

#include "tool.h"

// The song compiled into the programs (data/).
extern const uint8_t song_data[];
extern const int32_t song_data_size;

std::string song_label(const std::string& path, bool embedded) {
    return embedded ? std::string("the embedded song") : quote(path);
}

vq_module* song_load(const std::string& path, bool embedded, bool to_play) {
    const std::string label = song_label(path, embedded);
    // Only files are checked beforehand, so a missing or unreadable path gets the errno-based
    // reason rather than the library's message.
    if (!embedded) {
        const std::string reason = unreadable_reason(path);
        if (!reason.empty()) {
            tool_say("cannot read " + label + ": " + reason);
            return nullptr;
        }
    }
    vq_report* report = nullptr;
    vq_module* module = embedded ? vq_module_load_memory(song_data, static_cast<size_t>(song_data_size), &report)
                                 : vq_module_load_file(path.c_str(), &report);
    if (module == nullptr) {
        // When no report or no error text comes back, the message falls back to "out of memory".
        const char* error = report != nullptr ? vq_report_error(report) : "";
        tool_say("cannot load " + label + ": " + (error != nullptr && *error != '\0' ? error : "out of memory"));
    } else {
        // Repairs come first, then warnings, one line each. Both pass through printable, so
        // control bytes from the file show as \xNN.
        for (int i = 0; i < vq_report_repair_count(report); i++)
            tool_warn(label + ": repaired: " + printable(vq_report_repair(report, i)));
        for (int i = 0; i < vq_report_warning_count(report); i++)
            tool_warn(label + ": " + printable(vq_report_warning(report, i)));
        // The warnings have already been said, so this refusal can point to them. With to_play
        // set, the caller gets either null or a module with something to sound.
        if (to_play && vq_report_nothing_to_play(report)) {
            tool_say("cannot play " + label + ": nothing in it can sound (the warning above says why)");
            vq_module_free(module);
            module = nullptr;
        }
    }
    // The report is released on both outcomes, after its last use above.
    vq_report_free(report);
    return module;
}
