// Symbolic errno names for the trace and for fault rules ("EIO" and back).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vboard
{

// "EIO" for EIO; "E<number>" for a value the C library has no name for.
std::string errno_name(int err);

// The errno value of a name such as "EIO"; nullopt for an unknown name.
std::optional<int> errno_from_name(std::string_view name);

} // namespace vboard
