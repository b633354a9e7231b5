/*
 * Hands run the arguments after argv[0] and exits with its result.
 */
#include <span>

#include "run/driver.hpp"

int main(int argc, char** argv) {
    return quarn::run(std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1)));
}
