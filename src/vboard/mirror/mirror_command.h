// `vboard mirror`: watches a real board through the mirror of vemo-mirror (docs/mirror.md).
#pragma once

namespace vboard::mirror
{

// argv[0] is "mirror". Returns the exit status.
int mirror_command(int argc, char **argv);

} // namespace vboard::mirror
