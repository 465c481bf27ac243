// A maze as rows of characters, as the unit tests read the playfield and the
// end-to-end tests read the screen: maze_fault says whether the rows have the
// shape every new maze has, and route finds the keys that walk from the
// player into the goal. Neither needs a terminal.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "game.hpp"

namespace maze_rows {

using Rows = std::vector<std::string>;

// The maze the rows should show.
struct Shape {
    std::size_t width;  // the field's, which may be wider than the rows show
    std::size_t height; // likewise taller
    std::size_t holes;  // drawn in each row: width / hole divisor
    bool upward = true; // the goal in the top row, the player in the bottom one
};

// What is wrong with rows as the top-left part of a new maze of the given
// shape, or "" when nothing is: only the game's characters; corridors on the
// odd rows, free of wall; wall on the even rows, which where a whole row is
// in view has from 1 to holes gaps, or with no holes only the pieces placed
// on it; one goal and one player in their rows, except where the row is out
// of view, and in a one-row field only the player, who replaced the goal.
inline std::string maze_fault(const Rows& rows, const Shape& shape) {
    const std::size_t last = shape.height - 1;
    const std::size_t goal_row = shape.upward ? 0 : last;
    const std::size_t player_row = shape.upward ? last : 0;
    std::size_t goals = 0;
    std::size_t players = 0;
    bool whole_rows = true;
    for (std::size_t y = 0; y < rows.size(); ++y) {
        const std::string& row = rows[y];
        const std::string where = "row " + std::to_string(y) + " \"" + row + "\": ";
        whole_rows = whole_rows && row.size() >= shape.width;
        std::size_t walls = 0;
        std::size_t pieces = 0;
        for (const char ch : row) {
            if (ch != blank_char && ch != wall_char && ch != goal_char && ch != player_char) {
                return where + "a character the game never draws";
            }
            walls += ch == wall_char;
            const bool goal = ch == goal_char;
            const bool player = ch == player_char;
            if ((goal && (y != goal_row || shape.height == 1)) || (player && y != player_row)) {
                return where + "a piece outside its row";
            }
            goals += goal;
            players += player;
            pieces += goal || player;
        }
        if (y % 2 == 1 && walls != 0) {
            return where + "wall in a corridor";
        }
        const std::size_t gaps = row.size() - walls;
        if (y % 2 == 0 && row.size() >= shape.width &&
            (shape.holes == 0 ? gaps != pieces : gaps < 1 || gaps > shape.holes)) {
            return where + std::to_string(gaps) + " gaps, with " + std::to_string(shape.holes) +
                   " holes a row";
        }
    }
    // A piece may lie out of view, never twice in view.
    const bool goal_in_view = whole_rows && goal_row < rows.size() && shape.height > 1;
    const bool player_in_view = whole_rows && player_row < rows.size();
    if (goals > 1 || (goal_in_view && goals != 1)) {
        return std::to_string(goals) + " goals";
    }
    if (players > 1 || (player_in_view && players != 1)) {
        return std::to_string(players) + " players";
    }
    return "";
}

// The keys of a shortest walk over open floor from the one player into the
// goal, the last of them the one that runs into it; empty when there is no
// way, or no one player.
inline std::string route(const Rows& rows) {
    const std::size_t height = rows.size();
    const std::size_t width = height == 0 ? 0 : rows[0].size();
    const auto at_cell = [&](std::size_t index) { return rows[index / width][index % width]; };
    std::size_t start = 0;
    std::size_t players = 0;
    for (std::size_t i = 0; i < width * height; ++i) {
        if (at_cell(i) == player_char) {
            start = i;
            ++players;
        }
    }
    if (players != 1) {
        return "";
    }
    constexpr std::size_t unseen = static_cast<std::size_t>(-1);
    std::vector<std::size_t> came_from(width * height, unseen);
    std::vector<char> key_into(width * height, 0);
    came_from[start] = start;
    std::deque<std::size_t> queue{start};
    while (!queue.empty()) {
        const std::size_t at = queue.front();
        queue.pop_front();
        if (at_cell(at) == goal_char) {
            std::string keys;
            for (std::size_t i = at; i != start; i = came_from[i]) {
                keys.insert(keys.begin(), key_into[i]);
            }
            return keys;
        }
        const std::size_t x = at % width;
        const std::size_t y = at / width;
        const struct {
            bool inside;
            std::size_t to;
            char key;
        } moves[] = {{y > 0, at - width, 'w'},
                     {x > 0, at - 1, 'a'},
                     {y + 1 < height, at + width, 's'},
                     {x + 1 < width, at + 1, 'd'}};
        for (const auto& move : moves) {
            if (move.inside && came_from[move.to] == unseen &&
                (at_cell(move.to) == blank_char || at_cell(move.to) == goal_char)) {
                came_from[move.to] = at;
                key_into[move.to] = move.key;
                queue.push_back(move.to);
            }
        }
    }
    return "";
}

} // namespace maze_rows
