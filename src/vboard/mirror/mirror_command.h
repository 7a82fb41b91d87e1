// `vboard mirror`: watches a real board through the mirror of vemo-mirror (docs/mirror.md).
#pragma once

#include "base/host_port.h"
#include "base/result.h"

#include <asio.hpp>
#include <string>

namespace vboard::mirror
{

// A TCP listener on at; the error in the one form, naming option and the text as given.
tobrin::base::Result<asio::ip::tcp::acceptor> listen_on(asio::io_context &io,
                                                        const tobrin::base::HostPort &at,
                                                        const std::string &option,
                                                        const std::string &text);

// argv[0] is "mirror". Returns the exit status.
int mirror_command(int argc, char **argv);

} // namespace vboard::mirror
