// The German-locale cases' control, built for classintro's target and run as classintro is (under
// its emulator, if any): adopts the environment's locale and writes a number and an error message
// by it, so that the cases see whether the locale they made loads for the target's C library.

#include <cerrno>
#include <cstring>
#include <iostream>
#include <locale>
#include <stdexcept>

int main()
{
    try {
        std::locale::global(std::locale(""));
    } catch (const std::runtime_error& refused) {
        std::cerr << "the environment's locale does not load: " << refused.what() << '\n';
        return 1;
    }
    std::cout.imbue(std::locale());
    std::cout << 1000 << ' ' << 45.5 << '\n' << std::strerror(ENOSPC) << '\n';
    return std::cout ? 0 : 1;
}
