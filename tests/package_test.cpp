// Shipping tests: the .deb that CPack builds (packed once by the suite's
// fixture, then unpacked and played, its copyright and changelog read back,
// lintian's verdict taken), the hardening of the game, the source tarball
// (exactly the files git tracks, the same bytes each time, and a build from
// it that installs and packs the same .deb), a dynamic package and the
// settings configuring refuses, packaging with Debian's flags (in scratch
// builds), the `cmake --install` layout and the uninstall after it, as root
// and as a user. Each test works in a temporary folder of its own, so CTest
// may run them in parallel with everything else.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "harness.hpp"
#include "package_settings.hpp"
#include "shell.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace shell;

// Every regular file under root, as paths relative to it.
std::set<std::string> files_under(const fs::path& root) {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            files.insert(fs::relative(entry.path(), root).string());
        }
    }
    return files;
}

// `file` tells a static game from a dynamic one, which is a PIE: a static
// PIE ("static-pie linked"), or a plain static executable where the C
// library cannot start a static PIE (Debian's armhf).
bool statically_linked(const fs::path& program) {
    const Result kind = run(std::string(FILE_COMMAND) + " -b " + quoted(program));
    EXPECT_EQ(kind.status, 0) << kind.output;
    const bool plain_static = contains(kind.output, "statically linked");
    EXPECT_EQ(contains(kind.output, "pie executable"), !plain_static) << kind.output;
    EXPECT_FALSE(plain_static && MAZE_STATIC_PIE != 0) << "not a PIE: " << kind.output;
    return plain_static || contains(kind.output, "static-pie linked");
}

// The one file of `folder` whose name ends in `ending`, or an empty path.
fs::path only_file(const fs::path& folder, const std::string& ending, const std::string& log) {
    std::vector<fs::path> found;
    if (fs::is_directory(folder)) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name.size() >= ending.size() &&
                name.compare(name.size() - ending.size(), ending.size(), ending) == 0) {
                found.push_back(entry.path());
            }
        }
    }
    EXPECT_EQ(found.size(), 1u) << folder << "\n" << log;
    return found.size() == 1 ? found[0] : fs::path();
}

// The one .deb anywhere under `folder`, as a packager's upload script or an
// archive of the folder sees it, or an empty path.
fs::path only_deb(const fs::path& folder, const std::string& log) {
    std::vector<fs::path> found;
    if (fs::is_directory(folder)) {
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            if (entry.path().extension() == ".deb") {
                found.push_back(entry.path());
            }
        }
    }
    EXPECT_EQ(found.size(), 1u) << testing::PrintToString(found) << "\n" << log;
    return found.size() == 1 ? found[0] : fs::path();
}

// Builds the .deb of the build at `config` into `out`, CPack's scratch
// files beside it as the target deb has them, and returns its path.
fs::path pack(const fs::path& config, const fs::path& out) {
    const Result packed = run(std::string(CPACK_COMMAND) + " -G DEB --config " + quoted(config) +
                              " -B " + quoted(fs::path(out.string() + "-scratch")) +
                              " -D CPACK_OUTPUT_FILE_PREFIX=" + quoted(out));
    EXPECT_EQ(packed.status, 0) << packed.output;
    return only_deb(out, packed.output);
}

// The .deb of this build, packed once for the suite by the package_deb test.
fs::path packed_deb() {
    return only_deb(MAZE_DEB_DIR, "packed by the package_deb test");
}

// `cmake --build` of the folder, on every core of the machine.
std::string build_command(const fs::path& build) {
    return std::string(CMAKE_COMMAND) + " --build " + quoted(build) + " -j " +
           std::to_string(std::max(1u, std::thread::hardware_concurrency()));
}

// Unpacks the .deb into root as installing it would lay it out.
bool unpack(const fs::path& deb, const fs::path& root) {
    const Result unpacked = run("dpkg-deb -x " + quoted(deb) + " " + quoted(root));
    EXPECT_EQ(unpacked.status, 0) << unpacked.output;
    return unpacked.status == 0;
}

// The dynamic game's Depends names every shared library it links.
void expect_depends_on_its_libraries(const std::string& depends) {
    for (const char* library : {"libc6", "libncurses6", "libtinfo6", "libstdc++6"}) {
        EXPECT_TRUE(contains(depends, library)) << library << " not in: " << depends;
    }
}

std::string control_field(const fs::path& deb, const std::string& name) {
    const Result shown = run("dpkg-deb -f " + quoted(deb) + " " + name);
    EXPECT_EQ(shown.status, 0) << shown.output;
    return trimmed(shown.output);
}

// lintian's own verdict: --fail-on fails on every error, warning and
// information tag it shows (information only with --display-info), an
// override that matches nothing included (unused-override); pedantic tags,
// opinions of style that change between lintian releases, only show. A
// build type without optimisation (Debug) cannot fortify the C library's
// calls, so there the tag that says so is expected and left out.
Result lint(const fs::path& deb, bool fortified) {
    return run(std::string(LINTIAN_COMMAND) +
               " --pedantic --display-info --fail-on error,warning,info " +
               (fortified ? "" : "--suppress-tags hardening-no-fortify-functions ") + quoted(deb));
}

// Runs the game once in "-n" mode on a field whose goal is right above the
// player: "w" must end it with status 4 and the terminal restored.
void expect_goal_ends_no_draw_game(const fs::path& game, e2e::Options options) {
    options.target = true;
    auto term = e2e::launch({game.string(), "10", "2", "40", "60", "-n"}, options);
    ASSERT_TRUE(term);
    ASSERT_TRUE(e2e::wait_until(*term, [&] { return e2e::taken_over(*term) || term->exited; }))
        << term->output;
    ASSERT_FALSE(term->exited) << "status " << term->status << ": " << term->output;
    e2e::type(*term, "w");
    EXPECT_EQ(e2e::wait_exit(*term), status_goal);
    EXPECT_TRUE(e2e::restored(*term));
}

// What an install under `prefix` (a .deb's is "usr/") puts in, and nothing
// else: the list packaging/debian.cmake keeps.
std::set<std::string> installed_files(const std::string& prefix) {
    std::set<std::string> files;
    std::istringstream listed(MAZE_INSTALLED_FILES);
    for (std::string file; listed >> file;) {
        // An absolute games folder, whatever the prefix: under the root.
        files.insert(file[0] == '/' ? file.substr(1) : prefix + file);
    }
    return files;
}

// Where the game of the games folder `dir` (as the install rules have it)
// is in a .deb, whose prefix is /usr.
std::string package_game(const std::string& dir) {
    return (dir[0] == '/' ? dir.substr(1) : "usr/" + dir) + "/maze";
}

// The section of a package whose game is at `game`: lintian wants one in
// bin/ or usr/bin/ outside the section games, and one anywhere else in it.
std::string section_of(const std::string& game) {
    return game.rfind("bin/", 0) == 0 || game.rfind("usr/bin/", 0) == 0 ? "misc" : "games";
}

TEST(Package, DebHoldsTheGameItsPageAndDocumentsAndTheUnpackedGamePlays) {
    TempDir temp;
    ASSERT_FALSE(temp.path.empty());
    const fs::path deb = packed_deb();
    ASSERT_FALSE(deb.empty());
    // Packed for the machine the compiler builds for: dpkg's GNU system type
    // of the package's architecture is the compiler's.
    const std::string arch = control_field(deb, "Architecture");
    // Without its warning that the name is not this machine's.
    const Result system =
        run("(dpkg-architecture -a " + arch + " -qDEB_HOST_GNU_TYPE 2>/dev/null)");
    const Result compiler = run(std::string(MAZE_CXX_COMPILER) + " -dumpmachine");
    EXPECT_EQ(trimmed(system.output), trimmed(compiler.output)) << arch;
    EXPECT_EQ(deb.filename().string(), std::string("maze_") + MAZE_VERSION + "_" + arch + ".deb");

    struct Field {
        const char* name;
        std::string value; // empty: the field must be absent
    };
    const Field fields[] = {
        {"Package", "maze"},
        {"Version", MAZE_VERSION},
        {"Section", section_of(package_game(MAZE_GAMES_DIR))},
        {"Maintainer", MAZE_MAINTAINER},
        {"Pre-Depends", ""},
    };
    for (const Field& field : fields) {
        SCOPED_TRACE(field.name);
        EXPECT_EQ(control_field(deb, field.name), field.value);
    }
    // The static game needs no shared library; any other names those it links.
    const std::string depends = control_field(deb, "Depends");
    if (MAZE_STATIC_BUILD != 0) {
        EXPECT_EQ(depends, "");
    } else {
        expect_depends_on_its_libraries(depends);
    }

    const fs::path root = temp.path / "root";
    ASSERT_TRUE(unpack(deb, root));
    std::set<std::string> expected = installed_files("usr/");
    if (MAZE_STATIC_BUILD != 0) {
        expected.insert("usr/share/lintian/overrides/maze");
    }
    ASSERT_EQ(files_under(root), expected);
    const fs::path game = root / package_game(MAZE_GAMES_DIR);
    EXPECT_NE(fs::status(game).permissions() & fs::perms::others_exec, fs::perms::none);
    // The shipped build is static; a sanitizer build cannot be.
    EXPECT_EQ(statically_linked(game), MAZE_STATIC_BUILD != 0);
    const Result page = run("gzip -dc " + quoted(root / "usr/share/man/man6/maze.6.gz"));
    EXPECT_EQ(page.status, 0);
    EXPECT_EQ(page.output, read_file(fs::path(MAZE_BUILD_DIR) / "maze.6"));

    // As a player would run it: the system's own terminal description.
    e2e::Options options;
    options.rows = 10;
    options.cols = 30;
    options.term = "xterm-256color";
    options.env = {};
    expect_goal_ends_no_draw_game(game, options);
}

// The copyright file in Debian's machine-readable format must carry the
// licence of LICENSE word for word, and its holder.
TEST(Package, CopyrightFileCarriesTheLicence) {
    TempDir temp;
    ASSERT_FALSE(temp.path.empty());
    const fs::path deb = packed_deb();
    ASSERT_FALSE(deb.empty());
    ASSERT_TRUE(unpack(deb, temp.path / "root"));
    const std::vector<std::string> copyright =
        lines_of(read_file(temp.path / "root/usr/share/doc/maze/copyright"));
    ASSERT_FALSE(copyright.empty());
    EXPECT_EQ(copyright[0],
              "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/");

    // LICENSE: a title, "Copyright (c) HOLDER", then the permission notice.
    const std::vector<std::string> licence =
        lines_of(read_file(fs::path(MAZE_SOURCE_DIR) / "LICENSE"));
    const auto notice = std::find_if(licence.begin(), licence.end(), [](const std::string& line) {
        return line.rfind("Copyright (c) ", 0) == 0;
    });
    ASSERT_NE(notice, licence.end()) << "LICENSE names no copyright holder";
    EXPECT_EQ(*notice, "Copyright (c) 2026 the maze authors");
    std::vector<std::string> terms(
        std::find_if(notice + 1, licence.end(), [](const std::string& line) { return line != ""; }),
        licence.end());
    ASSERT_FALSE(terms.empty());
    EXPECT_EQ(terms[0].rfind("Permission is hereby granted, free of charge", 0), 0u) << terms[0];

    std::map<std::string, std::string> fields;
    std::vector<std::string> licence_text;
    std::string field;
    for (const std::string& line : copyright) {
        // A line of blanks would end the paragraph: inside a field, " ." stands for one.
        EXPECT_FALSE(!line.empty() && line.find_first_not_of(" \t") == std::string::npos)
            << "a line of blanks in the copyright file";
        if (!line.empty() && line[0] == ' ') {
            if (field == "License") {
                licence_text.push_back(line == " ." ? "" : line.substr(1));
            }
        } else if (const std::size_t colon = line.find(": "); colon != std::string::npos) {
            field = line.substr(0, colon);
            fields[field] = line.substr(colon + 2);
        }
    }
    EXPECT_EQ(fields["Files"], "*");
    EXPECT_EQ(fields["Copyright"], notice->substr(14));
    EXPECT_EQ(fields["License"], "Expat");
    EXPECT_EQ(licence_text, terms);
}

// The changelog is NEWS.md in Debian's format: what dpkg reads back from the
// package is this version, its release date, the maintainer and every item.
TEST(Package, ChangelogIsTheNewsOfThisVersion) {
    TempDir temp;
    ASSERT_FALSE(temp.path.empty());
    const fs::path deb = packed_deb();
    ASSERT_FALSE(deb.empty());
    ASSERT_TRUE(unpack(deb, temp.path / "root"));
    const fs::path changelog = temp.path / "changelog";
    const Result unzipped =
        run("gzip -dc " + quoted(temp.path / "root/usr/share/doc/maze/changelog.gz") + " > " +
            quoted(changelog));
    ASSERT_EQ(unzipped.status, 0) << unzipped.output;

    // Midnight UTC of the release, with its weekday, in the changelog's form.
    const Result midnight = run(std::string("LC_ALL=C date -u -R -d ") + MAZE_RELEASE_DATE);
    ASSERT_EQ(midnight.status, 0) << midnight.output;
    const std::pair<const char*, std::string> fields[] = {
        {"Source", "maze"},    {"Version", MAZE_VERSION},       {"Distribution", "unstable"},
        {"Urgency", "medium"}, {"Maintainer", MAZE_MAINTAINER}, {"Date", trimmed(midnight.output)},
    };
    for (const auto& [name, value] : fields) {
        SCOPED_TRACE(name);
        // dpkg also warns here of a malformed entry.
        const Result parsed = run(std::string(DPKG_PARSECHANGELOG_COMMAND) + " -l " +
                                  quoted(changelog) + " --count 1 -S " + name);
        EXPECT_EQ(parsed.status, 0);
        EXPECT_EQ(trimmed(parsed.output), value);
    }

    const Result changes = run(std::string(DPKG_PARSECHANGELOG_COMMAND) + " -l " +
                               quoted(changelog) + " --count 1 -S Changes");
    ASSERT_EQ(changes.status, 0) << changes.output;
    // The items of NEWS.md's first entry, each with its first line.
    std::vector<std::string> items;
    int entries = 0;
    for (const std::string& line : lines_of(read_file(fs::path(MAZE_SOURCE_DIR) / "NEWS.md"))) {
        entries += line.rfind("## ", 0) == 0 ? 1 : 0;
        if (entries == 1 && line.rfind("- ", 0) == 0) {
            items.push_back(line.substr(2));
        }
    }
    ASSERT_FALSE(items.empty()) << "NEWS.md's first entry lists nothing";
    for (const std::string& item : items) {
        EXPECT_TRUE(contains(changes.output, "  * " + item)) << item << "\n" << changes.output;
    }
}

// lintian --pedantic accepts the package: the static one with the two
// overrides a static PIE draws by design, both used; any other without one.
TEST(Package, LintianAcceptsTheDeb) {
    const fs::path deb = packed_deb();
    ASSERT_FALSE(deb.empty());
    const Result verdict = lint(deb, MAZE_FORTIFIED != 0);
    EXPECT_EQ(verdict.status, 0) << verdict.output;
}

// How every scratch build here is configured: this build's compiler (and
// toolchain file, in a cross build) and the settings given.
std::string configure_command(const fs::path& source, const fs::path& build,
                              const std::string& settings) {
    return std::string(CMAKE_COMMAND) + " -S " + quoted(source) + " -B " + quoted(build) +
           " -DCMAKE_CXX_COMPILER=" + quoted(MAZE_CXX_COMPILER) + MAZE_CROSS_SETTINGS + " " +
           settings;
}

// Runs a command as an unprivileged user, nobody.
const std::string as_user = "setpriv --reuid=65534 --regid=65534 --clear-groups ";

#if MAZE_STATIC_BUILD
// The scratch builds below need making only once, from the shipped build;
// the sanitizer build does not repeat them.

// The shipped game keeps address-space randomisation (a static PIE) and
// read-only relocations resolved at start; hardening-check cannot see the
// stack protector or fortified calls inside a static binary, so those are
// checked on the dynamic build, compiled with the same flags.
// The hardening-check command packaging/README.md shows in the one block
// holding `marker`: its options, and in `folder` the build folder whose game
// it checks.
std::string documented_hardening_check(const std::string& marker, std::string& folder) {
    const std::string block =
        command_block(read_file(fs::path(MAZE_SOURCE_DIR) / "packaging/README.md"), marker);
    EXPECT_NE(block, "") << "packaging/README.md has no one block with " << marker;
    for (const std::string& line : lines_of(block)) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word != "hardening-check") {
            continue;
        }
        std::string options;
        for (std::string next; words >> next; word = next) {
            if (word != "hardening-check") {
                options += word + " ";
            }
        }
        EXPECT_EQ(fs::path(word).filename(), "maze") << line;
        folder = fs::path(word).parent_path().string();
        return options;
    }
    ADD_FAILURE() << "no hardening-check in:\n" << block;
    return "";
}

TEST(Hardening, TheGameIsAStaticPieWithReadOnlyRelocations) {
    const fs::path game = fs::path(MAZE_BUILD_DIR) / "maze";
    EXPECT_TRUE(statically_linked(game));
    // The page's command, on this build's game; a plain static game has
    // fixed addresses and nothing bound at run time.
    std::string folder;
    const std::string options = documented_hardening_check("--nostackprotector", folder);
    EXPECT_EQ(folder, "build") << "the page checks the game of the README's build/";
    const std::string not_pie = MAZE_STATIC_PIE != 0 ? "" : "--nopie --nobindnow ";
    const Result hardened =
        run(std::string(HARDENING_CHECK_COMMAND) + " " + options + not_pie + quoted(game));
    EXPECT_EQ(hardened.status, 0) << hardened.output;
    for (const char* check :
         {"Read-only relocations: yes", "Stack protected: no", "Fortify Source functions: unknown",
          "Stack clash protection: unknown", "Control flow integrity: no"}) {
        EXPECT_TRUE(contains(hardened.output, check)) << check << "\n" << hardened.output;
    }
    if (MAZE_STATIC_PIE != 0) {
        EXPECT_TRUE(contains(hardened.output, "Immediate binding: yes")) << hardened.output;
        EXPECT_TRUE(contains(hardened.output,
                             "Position Independent Executable: no, regular shared library "
                             "(ignored)"))
            << hardened.output;
    }
}

// A folder of pkg-config files holding only ncurses (the target's, where
// this build found it): a machine with the game's build packages and
// nothing that the tests need.
fs::path ncurses_only_pkgconfig(const fs::path& folder) {
    fs::create_directories(folder);
    std::error_code failed;
    fs::copy_file(fs::path(NCURSES_PC_DIR) / "ncurses.pc", folder / "ncurses.pc", failed);
    EXPECT_FALSE(failed) << failed.message();
    return folder;
}

// The game alone, dynamically linked, on a machine without the tests'
// packages, with a maintainer and a version suffix of a packager's own.
TEST(DynamicPackage, DependsOnItsLibrariesIsHardenedAndLintianAcceptsIt) {
    TempDir temp;
    ASSERT_FALSE(temp.path.empty());
    const fs::path build = temp.path / "build";
    const std::string maintainer = "Jo Doe <jo@example.net>";
    const Result configured =
        run("PKG_CONFIG_LIBDIR=" + quoted(ncurses_only_pkgconfig(temp.path / "pkgconfig")) + " " +
            configure_command(
                MAZE_SOURCE_DIR, build,
                "-DMAZE_STATIC=OFF -DBUILD_TESTING=OFF -DMAZE_INSTALL_GAMESDIR=" MAZE_GAMES_DIR
                " '-DMAZE_VERSION_SUFFIX=~rc1' "
                "'-DMAZE_MAINTAINER=" +
                    maintainer + "'"));
    ASSERT_EQ(configured.status, 0) << configured.output;
    // Only the game: no tests, and no benchmark unless asked for.
    EXPECT_FALSE(fs::exists(build / "tests"));
    EXPECT_FALSE(fs::exists(build / "bench"));
    const Result built = run(build_command(build));
    ASSERT_EQ(built.status, 0) << built.output;

    const std::string version = std::string(MAZE_PROJECT_VERSION) + "~rc1";
    const fs::path deb = pack(build / "CPackConfig.cmake", temp.path / "out");
    ASSERT_FALSE(deb.empty());
    EXPECT_EQ(control_field(deb, "Version"), version);
    EXPECT_EQ(control_field(deb, "Maintainer"), maintainer);
    const std::string depends = control_field(deb, "Depends");
    expect_depends_on_its_libraries(depends);
    // A Release build, whatever this one's type: fortified.
    const Result verdict = lint(deb, true);
    EXPECT_EQ(verdict.status, 0) << verdict.output;

    ASSERT_TRUE(unpack(deb, temp.path / "root"));
    EXPECT_EQ(files_under(temp.path / "root"), installed_files("usr/"));
    const Result changelog = run(
        "gzip -dc " + quoted(temp.path / "root/usr/share/doc/maze/changelog.gz") + " | head -n 1");
    EXPECT_EQ(trimmed(changelog.output), "maze (" + version + ") unstable; urgency=medium");
    const Result page = run("gzip -dc " + quoted(temp.path / "root/usr/share/man/man6/maze.6.gz") +
                            " | grep '^\\.TH'");
    EXPECT_TRUE(contains(page.output, "\"maze " + version + "\"")) << page.output;

    const fs::path game = build / "maze";
    EXPECT_FALSE(statically_linked(game));
    // The page's command, on this dynamic game: every check passes but
    // control-flow protection, which no program here can have, as the C
    // library's start files lack it, and which the command leaves out.
    std::string folder;
    const std::string options =
        documented_hardening_check("hardening-check --nocfprotection", folder);
    EXPECT_NE(folder, "");
    const Result hardened =
        run(std::string(HARDENING_CHECK_COMMAND) + " " + options + quoted(game));
    EXPECT_EQ(hardened.status, 0) << hardened.output;
    for (const char* check :
         {"Position Independent Executable: yes", "Stack protected: yes",
          "Fortify Source functions: yes", "Read-only relocations: yes", "Immediate binding: yes",
          "Stack clash protection: unknown", "Control flow integrity: no, not found! (ignored)"}) {
        EXPECT_TRUE(contains(hardened.output, check)) << check << "\n" << hardened.output;
    }
    const Result whole = run(std::string(HARDENING_CHECK_COMMAND) + " " + quoted(game));
    EXPECT_NE(whole.status, 0) << "control-flow protection passes: the page is stale\n"
                               << whole.output;
}

// The page's list of the tests' packages, for a distribution's build
// dependencies, is the one configuring checks for (tests/packages.txt, the
// package first on each line but a comment's, as scripts/test reads it);
// and its list of the files here names each.
TEST(PackagingPage, ListsTheTestsPackagesAndItsFolder) {
    const std::string page = read_file(fs::path(MAZE_SOURCE_DIR) / "packaging/README.md");
    std::set<std::string> wanted;
    for (const std::string& line :
         lines_of(read_file(fs::path(MAZE_SOURCE_DIR) / "tests/packages.txt"))) {
        if (!line.empty() && line[0] != '#' && line[0] != ' ') {
            wanted.insert(line.substr(0, line.find(' ')));
        }
    }
    ASSERT_FALSE(wanted.empty());
    std::set<std::string> listed;
    const std::size_t at = page.find("```text\n");
    ASSERT_NE(at, std::string::npos) << "no list of the tests' packages";
    std::istringstream words(page.substr(at + 8, page.find("```", at + 8) - at - 8));
    for (std::string package; words >> package;) {
        listed.insert(package);
    }
    EXPECT_EQ(listed, wanted);

    const std::size_t files = page.find("## The files here");
    ASSERT_NE(files, std::string::npos);
    for (const auto& entry : fs::directory_iterator(fs::path(MAZE_SOURCE_DIR) / "packaging")) {
        const std::string name = entry.path().filename().string();
        if (name != "README.md") {
            EXPECT_TRUE(contains(page.substr(files), "`" + name + "`")) << name << " not listed";
        }
    }
}

// What a build needs of the sources, copied to `to`.
bool copy_sources(const fs::path& to) {
    fs::create_directories(to);
    for (const char* part : {"CMakeLists.txt", "CMakePresets.json", "LICENSE", "NEWS.md",
                             "maze.6.in", "packaging", "src", "tests", "bench", "toolchains"}) {
        std::error_code failed;
        fs::copy(fs::path(MAZE_SOURCE_DIR) / part, to / part, fs::copy_options::recursive, failed);
        EXPECT_FALSE(failed) << part << ": " << failed.message();
        if (failed) {
            return false;
        }
    }
    return true;
}

// Packaging with Debian's own flags, the block of packaging/README.md run
// as written in a copy of the sources, in a build folder that an earlier
// configure without them has set up: every flag dpkg-buildflags gives
// reaches each compile of the game and its link, no flag of CMake's build
// types gets in, and the folder's deb/ holds the one package.
TEST(DebianFlags, ThePackagingBlockBuildsWithThemInAReusedFolder) {
    const std::string block = command_block(
        read_file(fs::path(MAZE_SOURCE_DIR) / "packaging/README.md"), "dpkg-buildflags");
    ASSERT_NE(block, "") << "packaging/README.md has no one block with dpkg-buildflags";
    const std::size_t b = block.find(" -B ");
    ASSERT_NE(b, std::string::npos) << block;
    const std::string folder = block.substr(b + 4, block.find(' ', b + 4) - b - 4);
    TempDir temp;
    ASSERT_FALSE(temp.path.empty());
    const fs::path source = temp.path / "source";
    ASSERT_TRUE(copy_sources(source));
    // Where the flags go, for the compiler's own commands.
    const std::string in_source = "cd " + quoted(source) + " && CMAKE_EXPORT_COMPILE_COMMANDS=ON ";
    const Result before = run(in_source + configure_command(".", folder, "-DBUILD_TESTING=OFF"));
    ASSERT_EQ(before.status, 0) << before.output;
    const fs::path script = temp.path / "block.sh";
    std::ofstream(script) << block;
    const Result packed = run(in_source + "sh -e " + quoted(script));
    ASSERT_EQ(packed.status, 0) << block << packed.output;

    // dpkg-buildflags maps the folder it runs in, so it runs where the block did.
    const auto flags = [&](const char* kind) {
        const Result given = run("cd " + quoted(source) + " && dpkg-buildflags --get " + kind);
        EXPECT_EQ(given.status, 0) << given.output;
        return trimmed(given.output);
    };
    std::vector<std::string> compile_flags;
    std::istringstream words(flags("CXXFLAGS") + " " + flags("CPPFLAGS"));
    for (std::string word; words >> word;) {
        compile_flags.push_back(word);
    }
    ASSERT_FALSE(compile_flags.empty());
    const fs::path build = source / folder;
    int compiles = 0;
    for (const std::string& line : lines_of(read_file(build / "compile_commands.json"))) {
        if (!contains(line, "\"command\":")) {
            continue;
        }
        ++compiles;
        SCOPED_TRACE(line);
        for (const std::string& flag : compile_flags) {
            EXPECT_TRUE(contains(line, " " + flag + " ")) << flag << " does not reach it";
        }
        // Release's -O3 and -DNDEBUG, or any build type's, stay out.
        EXPECT_FALSE(contains(line, " -O3 ") || contains(line, " -DNDEBUG "));
    }
    EXPECT_GT(compiles, 0) << "no compile commands in " << build;
    const std::string link = read_file(build / "CMakeFiles/maze.dir/link.txt");
    EXPECT_TRUE(contains(link, " " + flags("LDFLAGS") + " ")) << link;
    EXPECT_FALSE(only_deb(build / "deb", packed.output).empty());
}

// Settings that cannot give a working build or a package Debian takes stop
// configuring with one message that names the setting and what to do.
TEST(Configure, RefusesSettingsThatCannotWork) {
    TempDir temp;
    ASSERT_FALSE(temp.path.empty());
    // A copy of the sources, so that a case may change NEWS.md.
    const fs::path source = temp.path / "source";
    ASSERT_TRUE(copy_sources(source));
    const std::string news = read_file(source / "NEWS.md");
    const std::string no_vterm =
        "PKG_CONFIG_LIBDIR=" + quoted(ncurses_only_pkgconfig(temp.path / "pkgconfig")) + " ";
    const std::string no_gtest = "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON";

    struct Case {
        const char* what;
        std::string environment;
        std::string settings;
        std::string news; // empty: NEWS.md as it is
        std::vector<std::string> named;
        std::vector<std::string> not_named;
    };
    const std::string game_only = "-DBUILD_TESTING=OFF ";
    const Case cases[] = {
        {"no GoogleTest",
         "",
         no_gtest,
         "",
         {"libgtest-dev", "-DBUILD_TESTING=OFF"},
         {"libvterm-dev"}},
        {"no libvterm",
         no_vterm,
         "",
         "",
         {"libvterm-dev", "-DBUILD_TESTING=OFF"},
         {"libgtest-dev"}},
        {"neither",
         no_vterm,
         no_gtest,
         "",
         {"libgtest-dev libvterm-dev", "-DBUILD_TESTING=OFF"},
         {}},
        {"no Google Benchmark",
         "",
         game_only + "-DMAZE_BENCH=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON",
         "",
         {"MAZE_BENCH", "libbenchmark-dev"},
         {}},
        {"empty maintainer", "", game_only + "-DMAZE_MAINTAINER=", "", {"MAZE_MAINTAINER"}, {}},
        {"an empty games folder",
         "",
         game_only + "-DMAZE_INSTALL_GAMESDIR=",
         "",
         {"MAZE_INSTALL_GAMESDIR", "-DMAZE_INSTALL_GAMESDIR=games"},
         {}},
        {"a games folder that is the prefix",
         "",
         game_only + "-DMAZE_INSTALL_GAMESDIR=games/..",
         "",
         {"MAZE_INSTALL_GAMESDIR", "-DMAZE_INSTALL_GAMESDIR=games"},
         {}},
        {"a games folder out of the prefix",
         "",
         game_only + "-DMAZE_INSTALL_GAMESDIR=games/../../bin",
         "",
         {"MAZE_INSTALL_GAMESDIR", "games/../../bin", "out of the prefix"},
         {}},
        {"maintainer on localhost",
         "",
         game_only + "'-DMAZE_MAINTAINER=maze <maze@localhost>'",
         "",
         {"MAZE_MAINTAINER", "maze@localhost"},
         {}},
        {"maintainer without a name",
         "",
         game_only + "'-DMAZE_MAINTAINER=<jo@example.net>'",
         "",
         {"MAZE_MAINTAINER"},
         {}},
        {"a Debian revision",
         "",
         game_only + "-DMAZE_VERSION_SUFFIX=-1",
         "",
         {"MAZE_VERSION_SUFFIX", "1.0.0-1"},
         {}},
        {"an epoch's colon",
         "",
         game_only + "-DMAZE_VERSION_SUFFIX=:rc1",
         "",
         {"MAZE_VERSION_SUFFIX"},
         {}},
        {"a blank",
         "",
         game_only + "'-DMAZE_VERSION_SUFFIX= rc1'",
         "",
         {"MAZE_VERSION_SUFFIX"},
         {}},
        {"news of another version",
         "",
         game_only,
         "# News\n\n## 0.9.0 (2026-01-02)\n\n- An older release.\n",
         {"NEWS.md", "0.9.0", "1.0.0"},
         {}},
        {"a heading without its date",
         "",
         game_only,
         "# News\n\n## 1.0.0\n\n- A release.\n",
         {"NEWS.md", "## VERSION (YYYY-MM-DD)"},
         {}},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        { std::ofstream(source / "NEWS.md", std::ios::binary) << (c.news.empty() ? news : c.news); }
        const fs::path build = temp.path / ("build-" + std::to_string(index++));
        const Result configured = run(c.environment + configure_command(source, build, c.settings));
        EXPECT_NE(configured.status, 0) << configured.output;
        std::size_t errors = 0;
        for (std::size_t at = configured.output.find("CMake Error"); at != std::string::npos;
             at = configured.output.find("CMake Error", at + 1)) {
            ++errors;
        }
        EXPECT_EQ(errors, 1u) << configured.output;
        // CMake wraps messages at blanks: read them as one line.
        std::string message = configured.output;
        std::replace(message.begin(), message.end(), '\n', ' ');
        std::string joined;
        for (const char ch : message) {
            if (ch != ' ' || joined.empty() || joined.back() != ' ') {
                joined.push_back(ch);
            }
        }
        for (const std::string& name : c.named) {
            EXPECT_TRUE(contains(joined, name)) << name << " not named:\n" << configured.output;
        }
        for (const std::string& name : c.not_named) {
            EXPECT_FALSE(contains(joined, name)) << name << " named:\n" << configured.output;
        }
    }
}

// The installed files with the game at `game` instead, for another games
// folder: the one file named maze.
std::set<std::string> with_game(std::set<std::string> files, const std::string& game) {
    std::erase_if(files,
                  [](const std::string& file) { return fs::path(file).filename() == "maze"; });
    files.insert(game);
    return files;
}

// Every file and folder under root, relative to it, folders with a "/".
std::set<std::string> tree_under(const fs::path& root) {
    std::set<std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        tree.insert(fs::relative(entry.path(), root).string() + (entry.is_directory() ? "/" : ""));
    }
    return tree;
}

// The one scratch build of the game that the install, uninstall and packing
// tests below share, in this build's tests/ folder: each holds it alone (a
// lock on a file beside it) while it uses it, configures it with every
// setting it depends on (a setting that changes only the install rules
// rebuilds nothing of the game), and builds what is out of date.
struct SharedBuild {
    fs::path path = fs::path(MAZE_BUILD_DIR) / "tests" / "shared-game";
    int lock = -1;
    SharedBuild() {
        lock = open((path.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (lock >= 0 && flock(lock, LOCK_EX) != 0) {
            close(lock);
            lock = -1;
        }
    }
    SharedBuild(const SharedBuild&) = delete;
    SharedBuild& operator=(const SharedBuild&) = delete;
    ~SharedBuild() {
        if (lock >= 0) {
            close(lock);
        }
    }
};

// The settings every user of the shared build gives it.
std::string shared_settings(const std::string& games_dir, const std::string& suffix = "") {
    return "-DBUILD_TESTING=OFF " + shell::quoted("-DMAZE_INSTALL_GAMESDIR=" + games_dir) + " " +
           shell::quoted("-DMAZE_VERSION_SUFFIX=" + suffix);
}

// Configures the shared build so (as `user`, when given) and builds the
// game, with no earlier install on its uninstall's list.
bool configure_shared(const SharedBuild& shared, const std::string& settings,
                      const std::string& user = "") {
    EXPECT_GE(shared.lock, 0) << "no lock on " << shared.path;
    const Result configured = run(user + configure_command(MAZE_SOURCE_DIR, shared.path, settings));
    EXPECT_EQ(configured.status, 0) << configured.output;
    const Result built = run(user + build_command(shared.path));
    EXPECT_EQ(built.status, 0) << built.output;
    std::error_code ignored;
    fs::remove(shared.path / "uninstall_manifest.txt", ignored);
    return shared.lock >= 0 && configured.status == 0 && built.status == 0;
}

// An install into a prefix puts in the listed files and nothing that only a
// .deb means (the lintian overrides). What a packager then runs in the same
// build, a .deb and a staging install under DESTDIR, rewrites
// install_manifest.txt with paths of its own, and a second .deb of another
// version replaces the first; the uninstall still removes
// exactly what the prefix install put in, its folders too, and leaves what
// was in the prefix before, the .deb and the staging folder alone.
TEST(Install, UninstallRemovesWhatThePrefixInstallPutInWhateverRanAfterIt) {
    TempDir temp;
    ASSERT_FALSE(temp.path.empty());
    const SharedBuild shared;
    const fs::path& build = shared.path;
    ASSERT_TRUE(configure_shared(shared, shared_settings(MAZE_GAMES_DIR)));

    // A prefix with a neighbour's files, one in a folder the game shares.
    const fs::path prefix = temp.path / "prefix";
    fs::create_directories(prefix / "share/doc/other");
    fs::create_directories(prefix / MAZE_GAMES_DIR);
    std::ofstream(prefix / "share/doc/other/README") << "a neighbour's\n";
    std::ofstream(prefix / MAZE_GAMES_DIR / "other-game") << "a neighbour's\n";
    const std::set<std::string> before = tree_under(prefix);

    const Result installed = run(std::string(CMAKE_COMMAND) + " --install " + quoted(build) +
                                 " --prefix " + quoted(prefix));
    ASSERT_EQ(installed.status, 0) << installed.output;
    std::set<std::string> expected = installed_files("");
    for (const std::string& file : before) {
        if (file.back() != '/') {
            expected.insert(file);
        }
    }
    ASSERT_EQ(files_under(prefix), expected);
    expect_goal_ends_no_draw_game(prefix / MAZE_GAMES_DIR / "maze", e2e::Options{10, 30});

    const Result packed =
        run(std::string(CMAKE_COMMAND) + " --build " + quoted(build) + " --target deb");
    ASSERT_EQ(packed.status, 0) << packed.output;
    ASSERT_FALSE(only_deb(build / "deb", packed.output).empty());
    // Packed again with another version, the folder holds only the new one.
    const Result reconfigured =
        run(std::string(CMAKE_COMMAND) + " " + quoted(build) + " '-DMAZE_VERSION_SUFFIX=~rc1'");
    ASSERT_EQ(reconfigured.status, 0) << reconfigured.output;
    const Result repacked =
        run(std::string(CMAKE_COMMAND) + " --build " + quoted(build) + " --target deb");
    ASSERT_EQ(repacked.status, 0) << repacked.output;
    const fs::path deb = only_deb(build / "deb", repacked.output);
    ASSERT_FALSE(deb.empty());
    EXPECT_EQ(control_field(deb, "Version"), std::string(MAZE_PROJECT_VERSION) + "~rc1");
    const fs::path stage = temp.path / "stage";
    const Result staged =
        run("DESTDIR=" + quoted(stage) + " " + CMAKE_COMMAND + " --install " + quoted(build));
    ASSERT_EQ(staged.status, 0) << staged.output;
    const std::set<std::string> stage_tree = tree_under(stage);

    const std::string uninstall =
        std::string(CMAKE_COMMAND) + " -P " + quoted(build / "uninstall.cmake");
    const Result uninstalled = run(uninstall);
    ASSERT_EQ(uninstalled.status, 0) << uninstalled.output;
    EXPECT_EQ(tree_under(prefix), before) << uninstalled.output;
    EXPECT_EQ(tree_under(stage), stage_tree);
    EXPECT_TRUE(fs::is_regular_file(deb));
    // Once more finds nothing left to remove.
    const Result again = run(uninstall);
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(tree_under(prefix), before) << again.output;
}

// The README's order for a user with sudo: build as the user, install as
// root, then pack and install into a prefix of the user's own, as the user,
// in the same build folder. Nothing the root install leaves there may stop
// the user's commands, and the uninstall as root then removes both
// installs.
TEST(Install, AnInstallAsRootLeavesNothingThatStopsAUsersNextCommands) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root, to install as root and build as another user";
    }
    TempDir temp;
    ASSERT_FALSE(temp.path.empty());
    const SharedBuild shared;
    const fs::path& build = shared.path;
    const fs::path own_prefix = temp.path / "own";
    fs::create_directories(own_prefix);
    // The first of the shared build's users to run makes its folder.
    fs::create_directories(build);
    ASSERT_EQ(run("chown -R 65534:65534 " + quoted(temp.path) + " " + quoted(build)).status, 0);
    ASSERT_TRUE(configure_shared(shared, shared_settings(MAZE_GAMES_DIR), as_user));

    const fs::path root_prefix = temp.path / "root-prefix";
    const Result installed = run(std::string(CMAKE_COMMAND) + " --install " + quoted(build) +
                                 " --prefix " + quoted(root_prefix));
    ASSERT_EQ(installed.status, 0) << installed.output;
    const Result packed =
        run(as_user + std::string(CMAKE_COMMAND) + " --build " + quoted(build) + " --target deb");
    EXPECT_EQ(packed.status, 0) << packed.output;
    const Result own = run(as_user + std::string(CMAKE_COMMAND) + " --install " + quoted(build) +
                           " --prefix " + quoted(own_prefix));
    EXPECT_EQ(own.status, 0) << own.output;
    EXPECT_EQ(files_under(own_prefix), installed_files(""));

    const Result uninstalled =
        run(std::string(CMAKE_COMMAND) + " -P " + quoted(build / "uninstall.cmake"));
    EXPECT_EQ(uninstalled.status, 0) << uninstalled.output;
    EXPECT_FALSE(fs::exists(root_prefix)) << uninstalled.output;
    EXPECT_EQ(files_under(own_prefix), std::set<std::string>{}) << uninstalled.output;
}

// The uninstall run as a user after an install as root stops before it
// removes anything, saying to run it as root and how; as root it then
// removes everything.
TEST(Install, AUsersUninstallAfterAnInstallAsRootRemovesNothingAndSaysToRunItAsRoot) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root, to install as root and uninstall as another user";
    }
    TempDir temp;
    ASSERT_FALSE(temp.path.empty());
    const SharedBuild shared;
    const fs::path& build = shared.path;
    ASSERT_TRUE(configure_shared(shared, shared_settings(MAZE_GAMES_DIR)));
    // A prefix the user may read, as /usr/local is.
    fs::permissions(temp.path, fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
    const fs::path prefix = temp.path / "prefix";
    const Result installed = run(std::string(CMAKE_COMMAND) + " --install " + quoted(build) +
                                 " --prefix " + quoted(prefix));
    ASSERT_EQ(installed.status, 0) << installed.output;
    const std::set<std::string> tree = tree_under(prefix);
    const std::string manifest = read_file(build / "uninstall_manifest.txt");
    ASSERT_NE(manifest, "");

    const std::string uninstall =
        std::string(CMAKE_COMMAND) + " -P " + quoted(build / "uninstall.cmake");
    const Result refused = run(as_user + uninstall);
    EXPECT_NE(refused.status, 0) << refused.output;
    // CMake wraps messages at blanks: read them as one line.
    std::string said = refused.output;
    std::replace(said.begin(), said.end(), '\n', ' ');
    std::string joined;
    for (const char ch : said) {
        if (ch != ' ' || joined.empty() || joined.back() != ' ') {
            joined.push_back(ch);
        }
    }
    EXPECT_TRUE(contains(joined, "as root")) << refused.output;
    EXPECT_TRUE(contains(joined, "sudo cmake -P " + (build / "uninstall.cmake").string()))
        << refused.output;
    EXPECT_FALSE(contains(refused.output, "Could not remove")) << refused.output;
    EXPECT_EQ(tree_under(prefix), tree) << refused.output;
    EXPECT_EQ(read_file(build / "uninstall_manifest.txt"), manifest);

    const Result uninstalled = run(uninstall);
    EXPECT_EQ(uninstalled.status, 0) << uninstalled.output;
    EXPECT_FALSE(fs::exists(prefix)) << uninstalled.output;
}

// Every documented games folder gives a package lintian accepts, its
// overrides naming where the game is and its section following from it,
// without rebuilding the game; an absolute one is installed as it stands,
// whatever the prefix, and one outside /usr, which no Debian package may
// use, installs but does not pack, saying why.
TEST(Package, EveryDocumentedGamesFolderGivesAPackageLintianAccepts) {
    TempDir temp;
    ASSERT_FALSE(temp.path.empty());
    const SharedBuild shared;
    const fs::path& build = shared.path;
    struct Case {
        std::string games_dir;
        bool packs;
    };
    // One absolute folder this test may install into without a DESTDIR.
    const fs::path own_games = temp.path / "own/games";
    const Case cases[] = {
        {"bin", true}, {"/usr/games", true}, {"/opt/maze/bin", false}, {own_games.string(), false}};
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.games_dir);
        ASSERT_TRUE(configure_shared(shared, shared_settings(c.games_dir)));
        const std::string game = package_game(c.games_dir);
        if (c.games_dir == own_games.string()) {
            // Installed there whatever the prefix, and uninstalled with the
            // folders the install made.
            const fs::path prefix = temp.path / "prefix";
            const Result installed = run(std::string(CMAKE_COMMAND) + " --install " +
                                         quoted(build) + " --prefix " + quoted(prefix));
            ASSERT_EQ(installed.status, 0) << installed.output;
            EXPECT_TRUE(fs::is_regular_file(own_games / "maze")) << installed.output;
            std::set<std::string> others = with_game(installed_files(""), "maze");
            others.erase("maze");
            EXPECT_EQ(files_under(prefix), others);
            const Result uninstalled =
                run(std::string(CMAKE_COMMAND) + " -P " + quoted(build / "uninstall.cmake"));
            EXPECT_EQ(uninstalled.status, 0) << uninstalled.output;
            EXPECT_FALSE(fs::exists(prefix)) << uninstalled.output;
            EXPECT_FALSE(fs::exists(temp.path / "own")) << uninstalled.output;
        }
        const fs::path stage = temp.path / ("stage-" + std::to_string(index++));
        const Result staged = run("DESTDIR=" + quoted(stage) + " " + CMAKE_COMMAND + " --install " +
                                  quoted(build) + " --prefix /usr/local");
        ASSERT_EQ(staged.status, 0) << staged.output;
        EXPECT_EQ(files_under(stage),
                  with_game(installed_files("usr/local/"),
                            c.games_dir[0] == '/' ? game : "usr/local/" + c.games_dir + "/maze"));

        const Result packed = run(build_command(build) + " --target deb");
        if (!c.packs) {
            EXPECT_NE(packed.status, 0) << packed.output;
            EXPECT_TRUE(contains(packed.output, "MAZE_INSTALL_GAMESDIR")) << packed.output;
            EXPECT_TRUE(contains(packed.output, "/" + game)) << packed.output;
            EXPECT_FALSE(fs::exists(build / "deb")) << packed.output;
            continue;
        }
        ASSERT_EQ(packed.status, 0) << packed.output;
        const fs::path deb = only_deb(build / "deb", packed.output);
        ASSERT_FALSE(deb.empty());
        EXPECT_EQ(control_field(deb, "Section"), section_of(game));
        const fs::path root = temp.path / ("root-" + std::to_string(index));
        ASSERT_TRUE(unpack(deb, root));
        std::set<std::string> expected = with_game(installed_files("usr/"), game);
        expected.insert("usr/share/lintian/overrides/maze");
        EXPECT_EQ(files_under(root), expected);
        const Result verdict = lint(deb, true);
        EXPECT_EQ(verdict.status, 0) << verdict.output;
    }
}
#endif

// A user on a machine without sudo, where something must be installed
// (here every package, as dpkg-query is missing too, and i386 for dpkg,
// whose stand-in knows of no architecture):
// the scripts say what is missing and what to run as root, and stop before
// they change anything (apt-get and dpkg stand-ins note any call).
TEST(Setup, WithoutSudoTheScriptsSayWhatToRunAsRootBeforeChangingAnything) {
    TempDir temp;
    ASSERT_FALSE(temp.path.empty());
    const fs::path bin = temp.path / "bin";
    fs::create_directories(bin);
    for (const char* tool : {"dirname", "id", "grep", "sed", "cut", "tr", "nproc", "cat", "date"}) {
        const Result found = run(std::string("command -v ") + tool);
        ASSERT_EQ(found.status, 0) << tool;
        fs::create_symlink(trimmed(found.output), bin / tool);
    }
    const fs::path called = temp.path / "called";
    for (const char* changer : {"apt-get", "dpkg"}) {
        // dpkg's questions (--print-architecture and the like) change nothing.
        std::ofstream(bin / changer)
            << "#!/bin/sh\ncase $1 in --print*) exit 0 ;; esac\necho \"$0 $*\" >> "
            << quoted(called) << "\n";
        fs::permissions(bin / changer, fs::perms::owner_all | fs::perms::group_read |
                                           fs::perms::group_exec | fs::perms::others_read |
                                           fs::perms::others_exec);
    }
    ASSERT_FALSE(fs::exists(bin / "sudo"));
    const std::string user = geteuid() == 0 ? as_user : "";
    ASSERT_EQ(run("chown -R 65534:65534 " + quoted(temp.path)).status == 0, geteuid() == 0);

    struct Case {
        const char* script;
        const char* to_run; // what the message says to run as root
    };
    const Case cases[] = {
        {"scripts/play", "Run as root: apt-get update && apt-get install --no-install-recommends "},
        {"scripts/test", "Run as root: dpkg --add-architecture i386"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        const Result ran = run("cd " + quoted(MAZE_SOURCE_DIR) + " && " + user +
                               "/usr/bin/env -i PATH=" + quoted(bin) + " /bin/sh " + c.script);
        EXPECT_EQ(ran.status, 1) << ran.output;
        EXPECT_TRUE(contains(ran.output, std::string(c.script) + ": ")) << ran.output;
        EXPECT_TRUE(contains(ran.output, "sudo is not installed")) << ran.output;
        EXPECT_TRUE(contains(ran.output, c.to_run)) << ran.output;
        EXPECT_FALSE(contains(ran.output, "not found")) << ran.output;
        EXPECT_FALSE(fs::exists(called)) << read_file(called);
    }
}

// The source tarball is made from a git checkout; an unpacked tarball, which
// has no history, skips its tests.
bool in_a_checkout() {
    const Result top = run("'" + std::string(GIT_COMMAND) + "' -C " + quoted(MAZE_SOURCE_DIR) +
                           " rev-parse --show-toplevel");
    return top.status == 0 && fs::path(trimmed(top.output)) == fs::path(MAZE_SOURCE_DIR);
}

// Packs the source tarball of this build into `out` and returns its path.
fs::path pack_source(const fs::path& out) {
    const Result packed = run(std::string(CPACK_COMMAND) + " --config " +
                              quoted(CPACK_SOURCE_CONFIG) + " -B " + quoted(out));
    EXPECT_EQ(packed.status, 0) << packed.output;
    return only_file(out, ".tar.xz", packed.output);
}

// The time every packed member carries: the environment's SOURCE_DATE_EPOCH
// when set, the build's own otherwise.
std::string source_date_epoch() {
    const char* set = std::getenv("SOURCE_DATE_EPOCH");
    return set != nullptr ? set : MAZE_SOURCE_DATE_EPOCH;
}

// One maze-VERSION.tar.xz, alone in its folder, whose one top folder holds
// exactly the files git tracks, each owned by root and stamped with the
// release's time, so that packing it again anywhere gives the same bytes.
TEST(Source, TarballHoldsExactlyTheTrackedFilesAndPacksTheSameBytesTwice) {
    if (!in_a_checkout()) {
        GTEST_SKIP() << MAZE_SOURCE_DIR << " is not a git checkout (an unpacked source tarball?)";
    }
    TempDir temp;
    ASSERT_FALSE(temp.path.empty());
    const fs::path tarball = pack_source(temp.path / "a");
    ASSERT_FALSE(tarball.empty());
    const std::string top = std::string("maze-") + MAZE_VERSION;
    EXPECT_EQ(tarball.filename().string(), top + ".tar.xz");
    std::set<std::string> outputs;
    for (const auto& entry : fs::directory_iterator(temp.path / "a")) {
        outputs.insert(entry.path().filename().string());
    }
    EXPECT_EQ(outputs, (std::set<std::string>{top + ".tar.xz", "_CPack_Packages"}));

    const Result tracked =
        run("'" + std::string(GIT_COMMAND) + "' -C " + quoted(MAZE_SOURCE_DIR) + " ls-files");
    ASSERT_EQ(tracked.status, 0) << tracked.output;
    const std::vector<std::string> files = lines_of(tracked.output);
    ASSERT_FALSE(files.empty());

    const Result listed =
        run("tar --list --verbose --full-time --utc --numeric-owner -J -f " + quoted(tarball));
    ASSERT_EQ(listed.status, 0) << listed.output;
    const Result stamp = run("date -u -d @" + source_date_epoch() + " '+%Y-%m-%d %H:%M:%S'");
    ASSERT_EQ(stamp.status, 0) << stamp.output;
    std::set<std::string> packed;
    for (const std::string& line : lines_of(listed.output)) {
        // MODE OWNER/GROUP SIZE DATE TIME NAME
        std::istringstream fields(line);
        std::string mode, owner, size, date, time, name;
        fields >> mode >> owner >> size >> date >> time >> name;
        SCOPED_TRACE(line);
        EXPECT_EQ(owner, "0/0");
        EXPECT_EQ(date + " " + time, trimmed(stamp.output));
        ASSERT_EQ(name.rfind(top + "/", 0), 0u) << "outside " << top << "/";
        if (mode[0] == '-') {
            packed.insert(name.substr(top.size() + 1));
        } else {
            EXPECT_EQ(mode[0], 'd') << "neither a file nor a folder";
        }
    }
    EXPECT_EQ(packed, std::set<std::string>(files.begin(), files.end()));

    const fs::path again = pack_source(temp.path / "b");
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(read_file(again), read_file(tarball)) << "packed twice, the bytes differ";
}

// Unpacked in a folder of its own, the tarball configures and builds with
// this build's settings, installs with DESTDIR, and packs a .deb with the
// very bytes of this build's: nothing of the folder or the time gets in.
TEST(Source, UnpackedTarballBuildsInstallsAndPacksTheSameDeb) {
    if (!in_a_checkout()) {
        GTEST_SKIP() << MAZE_SOURCE_DIR << " is not a git checkout (an unpacked source tarball?)";
    }
    if (MAZE_SANITIZED != 0) {
        GTEST_SKIP() << "a sanitizer build records where its sources were, so another folder "
                        "cannot give the same bytes; the build without sanitizers checks this";
    }
    const fs::path deb = packed_deb();
    ASSERT_FALSE(deb.empty());
    TempDir temp;
    ASSERT_FALSE(temp.path.empty());
    const fs::path tarball = pack_source(temp.path / "source");
    ASSERT_FALSE(tarball.empty());
    const Result unpacked = run("tar -x -J -f " + quoted(tarball) + " -C " + quoted(temp.path));
    ASSERT_EQ(unpacked.status, 0) << unpacked.output;
    const fs::path source = temp.path / (std::string("maze-") + MAZE_VERSION);
    const fs::path build = temp.path / "build";
    const Result configured = run(
        configure_command(source, build, std::string("-DBUILD_TESTING=OFF") + MAZE_BUILD_SETTINGS));
    ASSERT_EQ(configured.status, 0) << configured.output;
    const Result built = run(build_command(build));
    ASSERT_EQ(built.status, 0) << built.output;

    const fs::path root = temp.path / "root";
    const Result installed =
        run("DESTDIR=" + quoted(root) + " " + CMAKE_COMMAND + " --install " + quoted(build));
    ASSERT_EQ(installed.status, 0) << installed.output;
    EXPECT_EQ(files_under(root), installed_files("usr/local/"));

    const fs::path rebuilt = pack(build / "CPackConfig.cmake", temp.path / "out");
    ASSERT_FALSE(rebuilt.empty());
    EXPECT_EQ(rebuilt.filename(), deb.filename());
    EXPECT_TRUE(read_file(rebuilt) == read_file(deb))
        << "the .deb built from the tarball differs from " << deb << "; diffoscope shows where";
}

} // namespace
