// The option of the board's link to its PC.
#include "run_settings.h"

#include <CLI/CLI.hpp>

namespace vboard
{

void add_pc_options(CLI::App &run, PcSettings &s)
{
    add_area_options(run, {{"--pc", "ADDR:PORT", &s.pc,
                            "The PC App of this board: the program's connections to the PC App's "
                            "port go there, whatever address it uses (IPv4 or localhost)"}});
}

Result<void> apply_pc(const PcSettings &s, BoardConfig &c)
{
    if (s.pc.empty())
        return {};
    auto address = parse_pc_address(s.pc);
    if (!address)
        return option_error("--pc", address.message(), s.pc);
    c.pc = *address;
    return {};
}

} // namespace vboard
