// The program's entry point: the run on the host of the platform it is built for.
#include "run/driver.h"
#ifdef _WIN32
#include "services/host/win32/win32_host.h"
#else
#include "services/host/posix/posix_host.h"
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
    (void)argc, (void)argv; // the command line comes from GetCommandLineW
    return marloven::run_program(*marloven::make_win32_host());
#else
    marloven::PosixHost host(argc, argv);
    return marloven::run_program(host);
#endif
}
