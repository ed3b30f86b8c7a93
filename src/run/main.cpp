// The program's entry point: the run on this platform's host.
#include "run/driver.h"
#include "services/host/host.h"

int main(int argc, char** argv) {
    std::unique_ptr<marloven::Host> host = marloven::make_host(argc, argv);
    return marloven::run_program(*host);
}
