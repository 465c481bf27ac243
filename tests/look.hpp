// The game's look as a player sees it on a colour terminal: the one place
// the tests say which colours each cell character and the border pair show
// in. The front end's pair table (terminal.cpp) is the game's side of it; a
// change of colour is one edit there and one here (and in the README's and
// the manual page's words, which the documents' test reads against the
// game), and so is a change of the pair a character is rendered in. Colour
// numbers are the terminal's indexed colours, 0 black to 7 white, as an
// emulator reads them back.
#pragma once

#include <cstdint>
#include <optional>

#include "game.hpp"

namespace look {

struct Colours {
    char ch;
    std::uint16_t pair; // the colour pair the model renders it in
    int fg;
    int bg;
};

// Floor shows in curses' own pair 0, white on black: the game asks for
// white on white, and curses keeps its own while default colours are off.
inline constexpr Colours shown_colours[] = {{blank_char, blank_color, 7, 0},
                                            {wall_char, wall_color, 0, 1},
                                            {goal_char, goal_color, 0, 2},
                                            {player_char, player_color, 0, 3}};

// The border pair, white on blue: the game sets it up, and nothing it draws
// shows it. No character is rendered in it.
inline constexpr Colours border_colours = {'\0', border_color, 7, 4};

// Whether a cell's colours are the border pair's.
inline bool in_border_colours(int fg, int bg) {
    return fg == border_colours.fg && bg == border_colours.bg;
}

// The colours one of the game's characters shows in; none for any other.
inline std::optional<Colours> colours_of(char ch) {
    for (const Colours& colours : shown_colours) {
        if (colours.ch == ch) {
            return colours;
        }
    }
    return std::nullopt;
}

// The colour pair a character is rendered in: its own, or the floor's for
// a character the game never writes.
inline std::uint16_t pair_of(char ch) {
    const std::optional<Colours> colours = colours_of(ch);
    return colours ? colours->pair : blank_color;
}

} // namespace look
