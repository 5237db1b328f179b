// The source over the song compiled into the program, apart from the other
// sources: a program that never loads it (the library) never links the song.
#include "module.h"

void* memory_file_open(const void*) {
    const ByteSpan span{song_data, song_data_size};
    return span_file_open(&span);
}

const FileCallbacks memory_source{memory_file_open, memory_file_close, memory_file_read, memory_file_seek,
                                  memory_file_tell};

Module* module_load_embedded(LoadReport* report) { return module_load(memory_source, nullptr, report); }
