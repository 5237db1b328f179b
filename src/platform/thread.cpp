// Threads and sleeping over the C++ thread library and POSIX scheduling.
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

#include "platform.h"

struct PlatformThread {
    std::thread thread;
    std::atomic<long> kernel_id{0};  // for the nice-value fallback
};

PlatformThread* platform_thread_start(int (*procedure)()) {
    if (!procedure) return nullptr;
    auto* handle = new PlatformThread;
    try {
        handle->thread = std::thread([handle, procedure] {
            handle->kernel_id.store(static_cast<long>(syscall(SYS_gettid)));
            procedure();
        });
    } catch (const std::system_error&) {
        delete handle;
        return nullptr;
    }
    return handle;
}

void platform_thread_set_time_critical(PlatformThread* thread) {
    if (!thread) return;
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO) + 10;
    if (pthread_setschedparam(thread->thread.native_handle(), SCHED_FIFO, &param) == 0) return;
    // No real-time scheduling here: a higher nice value where we may, else
    // the normal priority.
    for (int i = 0; i < 100 && thread->kernel_id.load() == 0; i++) platform_sleep_ms(1);
    long id = thread->kernel_id.load();
    if (id != 0) setpriority(PRIO_PROCESS, static_cast<id_t>(id), -10);
}

void platform_thread_make_current_time_critical() {
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO) + 10;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0) return;
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), -10);
}

void platform_thread_join(PlatformThread* thread) {
    if (!thread) return;
    if (thread->thread.joinable()) thread->thread.join();
    delete thread;
}

void platform_sleep_ms(uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
