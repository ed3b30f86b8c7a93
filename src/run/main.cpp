// The program's entry point: the run on the POSIX host.
#include "run/driver.h"
#include "services/host/posix/posix_host.h"

int main(int argc, char** argv) {
    marloven::PosixHost host(argc, argv);
    return marloven::run_program(host);
}
