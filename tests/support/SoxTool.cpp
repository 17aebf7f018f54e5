/*
 * Runs sox through the shell, discarding its output; exit status zero counts as success.
 */
#include "SoxTool.h"

#include <cstdlib>

bool soxAvailable()
{
    static const bool available = std::system("sox --version > /dev/null 2>&1") == 0;
    return available;
}

bool runSox(const std::string& arguments)
{
    const std::string command = "sox " + arguments + " > /dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}
