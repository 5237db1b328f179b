// The public API's handles held by unique_ptr, freed by their own calls.
#pragma once

#include <memory>

#include "vornquix/vornquix.h"

struct ModuleFree {
    void operator()(vq_module* m) const { vq_module_free(m); }
};
struct ReportFree {
    void operator()(vq_report* r) const { vq_report_free(r); }
};
struct PlayerDestroy {
    void operator()(vq_player* p) const { vq_player_destroy(p); }
};
using ModulePtr = std::unique_ptr<vq_module, ModuleFree>;
using ReportPtr = std::unique_ptr<vq_report, ReportFree>;
using PlayerPtr = std::unique_ptr<vq_player, PlayerDestroy>;
