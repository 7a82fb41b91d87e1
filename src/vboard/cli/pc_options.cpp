// The options of the board's links to its PC: the PC App's (--pc) and the mirror's
// (--mirror-to).
#include "run_settings.h"
#include "tobrin/camera.h"
#include "tobrin/mirror.h"

#include <CLI/CLI.hpp>

namespace vboard
{

void add_pc_options(CLI::App &run, PcSettings &s)
{
    add_area_options(
        run, {{"--pc", "ADDR:PORT", &s.pc,
               "The PC App of this board: the program's connections to the PC App's "
               "port go there, whatever address it uses (IPv4 or localhost)"},
              {"--mirror-to", "ADDR:PORT", &s.mirror_to,
               "The mirror of this board (vboard mirror --listen): vemo-mirror's connections to "
               "the mirror's port go there, whatever address it uses (IPv4 or localhost)"}});
}

Result<void> apply_pc(const PcSettings &s, BoardConfig &c)
{
    if (!s.pc.empty()) {
        auto address = parse_pc_address(s.pc);
        if (!address)
            return option_error("--pc", address.message(), s.pc);
        c.links[TOBRIN_PC_PORT] = *address;
    }
    if (!s.mirror_to.empty()) {
        auto address = parse_link_address(s.mirror_to, "mirror's");
        if (!address)
            return option_error("--mirror-to", address.message(), s.mirror_to);
        c.links[TOBRIN_MIRROR_PORT] = *address;
    }
    return {};
}

} // namespace vboard
