// The song source: five operations over where the bytes come from, and the
// three sources of our own.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "module.h"

namespace {

// A position after a seek: before the start clamps to 0, past the end to
// the end. The result is the position asked for, before clamping.
int32_t seek_position(int32_t position, int32_t size, int32_t offset, uint8_t mode, int32_t* stored) {
    int64_t target = position;
    if (mode == 0) target = offset;
    else if (mode == 1) target = static_cast<int64_t>(position) + offset;
    else if (mode == 2) target = static_cast<int64_t>(size) + offset;
    int64_t clamped = target < 0 ? 0 : (target > size ? size : target);
    *stored = static_cast<int32_t>(clamped);
    if (target > INT32_MAX) return INT32_MAX;
    if (target < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(target);
}

void* memory_file_over(const uint8_t* data, int32_t size) {
    auto* file = static_cast<MemoryFile*>(std::calloc(1, sizeof(MemoryFile)));
    if (!file) return nullptr;
    file->size = size < 0 ? 0 : size;
    file->position = 0;
    file->data = data;
    return file;
}

struct DiskFile {
    std::FILE* stream;
    int32_t size;
    int32_t position;
    int32_t stream_position;  // where the stream stands; -1 when unknown
};

}  // namespace

bool file_callbacks_complete(const FileCallbacks& c) { return c.open && c.close && c.read && c.seek && c.tell; }

void* span_file_open(const void* name) {
    if (!name) return nullptr;
    const auto* span = static_cast<const ByteSpan*>(name);
    return memory_file_over(span->data, span->data ? span->size : 0);
}

void memory_file_close(void* handle) { std::free(handle); }

int32_t memory_file_read(void* buffer, int32_t count, void* handle) {
    auto* file = static_cast<MemoryFile*>(handle);
    if (count <= 0) return 0;
    if (static_cast<int64_t>(file->position) + count >= file->size) count = file->size - file->position;
    if (count <= 0) return 0;
    std::memcpy(buffer, file->data + file->position, static_cast<size_t>(count));
    file->position += count;
    return count;
}

int32_t memory_file_seek(void* handle, int32_t offset, uint8_t mode) {
    auto* file = static_cast<MemoryFile*>(handle);
    return seek_position(file->position, file->size, offset, mode, &file->position);
}

int32_t memory_file_tell(void* handle) { return static_cast<MemoryFile*>(handle)->position; }

void* disk_file_open(const void* name) {
    if (!name) return nullptr;
    std::FILE* stream = std::fopen(static_cast<const char*>(name), "rb");
    if (!stream) return nullptr;
    long size = -1;
    if (std::fseek(stream, 0, SEEK_END) == 0) size = std::ftell(stream);
    // Positions are 32-bit: larger files are not modules we can play.
    if (size < 0 || size > INT32_MAX || std::fseek(stream, 0, SEEK_SET) != 0) {
        std::fclose(stream);
        return nullptr;
    }
    auto* file = static_cast<DiskFile*>(std::calloc(1, sizeof(DiskFile)));
    if (!file) {
        std::fclose(stream);
        return nullptr;
    }
    file->stream = stream;
    file->size = static_cast<int32_t>(size);
    file->stream_position = 0;
    return file;
}

void disk_file_close(void* handle) {
    auto* file = static_cast<DiskFile*>(handle);
    std::fclose(file->stream);
    std::free(file);
}

int32_t disk_file_read(void* buffer, int32_t count, void* handle) {
    auto* file = static_cast<DiskFile*>(handle);
    if (count <= 0 || file->position >= file->size) return 0;
    // The loader reads a header field at a time: a seek only where it moved,
    // since every seek costs a system call even inside the stream's buffer.
    if (file->stream_position != file->position &&
        std::fseek(file->stream, file->position, SEEK_SET) != 0) {
        file->stream_position = -1;
        return 0;
    }
    size_t got = std::fread(buffer, 1, static_cast<size_t>(count), file->stream);
    file->position += static_cast<int32_t>(got);
    // After a short read (end of file or an error) the next read seeks again.
    file->stream_position = got == static_cast<size_t>(count) ? file->position : -1;
    return static_cast<int32_t>(got);
}

int32_t disk_file_seek(void* handle, int32_t offset, uint8_t mode) {
    auto* file = static_cast<DiskFile*>(handle);
    return seek_position(file->position, file->size, offset, mode, &file->position);
}

int32_t disk_file_tell(void* handle) { return static_cast<DiskFile*>(handle)->position; }

const FileCallbacks span_source{span_file_open, memory_file_close, memory_file_read, memory_file_seek,
                                 memory_file_tell};
const FileCallbacks disk_source{disk_file_open, disk_file_close, disk_file_read, disk_file_seek, disk_file_tell};

SongFile* song_file_open(const FileCallbacks& callbacks, const void* name) {
    if (!file_callbacks_complete(callbacks)) return nullptr;
    auto* file = static_cast<SongFile*>(std::calloc(1, sizeof(SongFile)));
    if (!file) return nullptr;
    file->callbacks = callbacks;
    file->handle = callbacks.open(name);
    if (!file->handle) {
        std::free(file);
        return nullptr;
    }
    return file;
}

void song_file_close(SongFile* file) {
    if (!file) return;
    file->callbacks.close(file->handle);
    std::free(file);
}

int32_t song_file_read(void* buffer, int32_t count, SongFile* file) {
    if (!file) return 0;
    return file->callbacks.read(buffer, count, file->handle);
}

void song_file_seek(SongFile* file, int32_t offset, uint8_t mode) {
    if (!file) return;
    file->callbacks.seek(file->handle, offset, mode);
}

int32_t song_file_tell(SongFile* file) {
    if (!file) return 0;
    return file->callbacks.tell(file->handle);
}
