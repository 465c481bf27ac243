// The positional command line: how many arguments there are decides what
// they set. Nothing is validated here; the start check refuses the settings
// the game cannot run with.
#include <cstdlib>
#include <cstring>

#include "game.hpp"

std::uint16_t parse_number(const char* text) {
    // strtol, unlike atoi, is defined beyond the range of int; saturating and
    // keeping the low 16 bits gives the values the C library's atoi gives.
    const long value = std::strtol(text, nullptr, 10);
    return static_cast<std::uint16_t>(static_cast<unsigned long>(value));
}

void apply_command_line(int argc, const char* const* argv) {
    switch (argc - 1) {
    case 1:
        Hole_Div = parse_number(argv[1]);
        break;
    case 5:
        Quit_on_pass = std::strcmp(argv[5], "-n") == 0 ? 1 : 0;
        [[fallthrough]];
    case 4:
        FPS = parse_number(argv[4]);
        [[fallthrough]];
    case 3:
        Hole_Div = parse_number(argv[3]);
        [[fallthrough]];
    case 2:
        SCR_X = parse_number(argv[1]);
        SCR_Y = parse_number(argv[2]);
        break;
    default:
        // None, or six and more: all defaults.
        break;
    }
}
