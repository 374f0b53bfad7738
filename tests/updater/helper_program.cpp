// A tiny program that the updater tests start: waits, writes a marker file, ends with a code.
// Usage: updater_test_helper <marker file> <text> [delay in ms] [exit code]
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

int main(int argc, char *argv[])
{
    if (argc < 3)
        return 2;
    const int delay = argc > 3 ? std::atoi(argv[3]) : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    std::ofstream(argv[1], std::ios::binary) << argv[2];
    return argc > 4 ? std::atoi(argv[4]) : 0;
}
