/* The entry of vemo-mirror: the mirror starts towards the PC address vemo will use (its -i
 * argument, else the build's default), then vemo runs as ever. */
#include "mirror.h"

#ifndef VEMO_DEFAULT_HOST_IP
#error "VEMO_DEFAULT_HOST_IP must name the default PC address, e.g. \"127.0.0.1\""
#endif

extern "C" int __real_main(int argc, char **argv);
extern "C" int __wrap_main(int argc, char **argv);

int __wrap_main(int argc, char **argv)
{
    mirror_start(mirror_address_of(argv, VEMO_DEFAULT_HOST_IP));
    return __real_main(argc, argv);
}
