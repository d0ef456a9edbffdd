/*
 * Checks the command classifier against tables of expected level, program and reason, and
 * program_name against expected first command words. The cases pin its rules: a line is cut into
 * pieces at ;, &&, | and line breaks, the highest level wins, and the first piece at that level
 * supplies program and reason. Hard-deny patterns are tried first as plain substrings of the
 * lowercased line, and shell constructs such as substitution, redirection, expanded paths and
 * credential folders raise a piece's level. Words split on Unicode white space and are lowercased
 * by full Unicode rules.
 */
#include "executor/classifier.h"

#include <gtest/gtest.h>

namespace brenik::executor {
namespace {

using enum RiskLevel;

struct Case {
    std::string command;
    RiskLevel level;
    std::string program;
    std::string reason;
};

// Levels are compared through level_text so a failure prints the level's name; each message quotes
// the command so white-space cases stay visible.
void check(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        auto got = classify(c.command);
        EXPECT_EQ(level_text(got.level), level_text(c.level)) << '"' << c.command << '"';
        EXPECT_EQ(got.program, c.program) << '"' << c.command << '"';
        EXPECT_EQ(got.reason, c.reason) << '"' << c.command << '"';
    }
}

// Reason for a line with no command word: empty, only separators, or only assignments.
const std::string kUnparsed = "could not parse command";

// Read-only names give L0, listed destructive ones L3, unknown names L3 with the name quoted.
// Write commands are L1 unless an argument is an absolute path outside the sandbox: /tmp/a is
// inside, /tmp itself is not. Traced: "mkdir /tmp/a && mkdir /etc/b" has pieces at L1 and L2, so
// L2 wins naming /etc/b; in "cp a b; mv c d" both are L1 and cp, the first, decides.
TEST(Classifier, WordListsAndTheWriteRule) {
    check({
        {"ls -la", L0Read, "ls", "ls is read-only"},
        {"  LS  ", L0Read, "ls", "ls is read-only"},
        {"/bin/ls", L0Read, "ls", "ls is read-only"},
        {"FOO=1 ls", L0Read, "ls", "ls is read-only"},
        {"ls/", L0Read, "ls", "ls is read-only"},
        {"env", L0Read, "env", "env is read-only"},
        {"env -i FOO=1", L0Read, "env", "env is read-only"},
        {"find . -name x", L0Read, "find", "find is read-only"},
        {"python3 x.py", L3Dangerous, "python3", "unknown command 'python3', requiring user confirmation"},
        {"./build.sh", L3Dangerous, "build.sh", "unknown command 'build.sh', requiring user confirmation"},
        {"..", L3Dangerous, "..", "unknown command '..', requiring user confirmation"},
        {"/usr/bin/rm x", L3Dangerous, "rm", "rm is a destructive/network/install command"},
        {"git status | grep x", L3Dangerous, "git", "git is a destructive/network/install command"},
        {"ls && rm x", L3Dangerous, "rm", "rm is a destructive/network/install command"},
        {"rm x; ls", L3Dangerous, "rm", "rm is a destructive/network/install command"},
        {"mkdir /tmp/a", L1WriteSandbox, "mkdir", "mkdir write within working dir / sandbox"},
        {"mkdir /tmp", L2WriteOutside, "mkdir", "mkdir writes to absolute path outside sandbox: /tmp"},
        {"cp a.txt /Users/u/Documents/Brenik/b.txt", L1WriteSandbox, "cp", "cp write within working dir / sandbox"},
        {"cp a b", L1WriteSandbox, "cp", "cp write within working dir / sandbox"},
        {"mv /var/folders/x /etc/y", L2WriteOutside, "mv", "mv writes to absolute path outside sandbox: /etc/y"},
        {"touch /var/folders", L2WriteOutside, "touch", "touch writes to absolute path outside sandbox: /var/folders"},
        {"mkdir /tmp/a && mkdir /etc/b", L2WriteOutside, "mkdir", "mkdir writes to absolute path outside sandbox: /etc/b"},
        {"cp a b; mv c d", L1WriteSandbox, "cp", "cp write within working dir / sandbox"},
        {"", L3Dangerous, "", kUnparsed},
        {"   ", L3Dangerous, "", kUnparsed},
        {";;", L3Dangerous, "", kUnparsed},
        {"FOO=bar", L3Dangerous, "", kUnparsed},
        {"A=1 B=2 && ;", L3Dangerous, "", kUnparsed},
    });
}

// Hard-deny matching ignores word boundaries and case: "asphalt" contains halt and "$HOME" matches
// as $home. The program is the line's first non-assignment word as typed, so "SUDO" keeps its case
// and "reboot;" its semicolon, while "X=reboot" has none.
TEST(Classifier, HardDenyComesFirstAndNamesTheProgramAsSent) {
    check({
        {"rm -rf /tmp/x", Denied, "rm", "matches hard-deny pattern: rm -rf /"},
        {"rm -rf /*", Denied, "rm", "matches hard-deny pattern: rm -rf /"},
        {"echo asphalt", Denied, "echo", "matches hard-deny pattern: halt"},
        {"cat /dev/sda1", Denied, "cat", "matches hard-deny pattern: /dev/sda"},
        {"SUDO reboot", Denied, "SUDO", "matches hard-deny pattern: reboot"},
        {"RM -RF $HOME", Denied, "RM", "matches hard-deny pattern: rm -rf $home"},
        {"reboot", Denied, "reboot", "matches hard-deny pattern: reboot"},
        {"echo x > /etc/passwd", Denied, "echo", "matches hard-deny pattern: > /etc/passwd"},
        {"X=reboot", Denied, "", "matches hard-deny pattern: reboot"},
        // Table order decides, not the position in the line.
        {"reboot; mkfs.ext4 /dev/x", Denied, "reboot;", "matches hard-deny pattern: mkfs"},
    });
}

// Substitution ($(), backquotes, <() and >()) lifts a piece to L3 and redirection to L2 with their
// own reasons, unless the piece is already at that level, as rm $(ls) and the unknown tee show. In
// "ls; X=$(id)" the second piece has no program, hence a reason starting with a space. ~, $HOME
// and any .. component count as outside, while x..y is only a name; fd's exec flags, rg --pre and
// tree -o are caught likewise, and paths in reasons appear lowercased.
TEST(Classifier, ShellConstructsTheWordListsCannotSee) {
    check({
        // A line break separates commands.
        {"ls\nrm x", L3Dangerous, "rm", "rm is a destructive/network/install command"},
        {"ls\r\ncp a /etc/b", L2WriteOutside, "cp", "cp writes to absolute path outside sandbox: /etc/b"},
        // Command substitution.
        {"echo $(rm x)", L3Dangerous, "echo", "echo uses command substitution, requiring user confirmation"},
        {"echo `id`", L3Dangerous, "echo", "echo uses command substitution, requiring user confirmation"},
        {"cat <(rm x)", L3Dangerous, "cat", "cat uses command substitution, requiring user confirmation"},
        {"tee >(rm x)", L3Dangerous, "tee", "unknown command 'tee', requiring user confirmation"},
        {"ls; X=$(id)", L3Dangerous, "", " uses command substitution, requiring user confirmation"},
        // Already at the level: the piece keeps its own reason.
        {"rm $(ls)", L3Dangerous, "rm", "rm is a destructive/network/install command"},
        // Output redirection.
        {"echo hi > ~/.bashrc", L2WriteOutside, "echo", "echo redirects output to a file, requiring user confirmation"},
        {"echo hi >/etc/passwd", L2WriteOutside, "echo", "echo redirects output to a file, requiring user confirmation"},
        {"ls 2>/dev/null", L2WriteOutside, "ls", "ls redirects output to a file, requiring user confirmation"},
        {"echo a >> log", L2WriteOutside, "echo", "echo redirects output to a file, requiring user confirmation"},
        // The first piece of the highest level still decides.
        {"echo a > x; cp a /etc/b", L2WriteOutside, "echo", "echo redirects output to a file, requiring user confirmation"},
        // Paths the shell expands, and ".." components.
        {"cp a ~/b", L2WriteOutside, "cp", "cp writes to absolute path outside sandbox: ~/b"},
        {"cp x $HOME/.zshrc", L2WriteOutside, "cp", "cp writes to absolute path outside sandbox: $home/.zshrc"},
        {"cp x /tmp/../etc/y", L2WriteOutside, "cp", "cp writes to absolute path outside sandbox: /tmp/../etc/y"},
        {"mkdir /tmp/../etc/x", L2WriteOutside, "mkdir", "mkdir writes to absolute path outside sandbox: /tmp/../etc/x"},
        {"cp a ../b", L2WriteOutside, "cp", "cp writes to absolute path outside sandbox: ../b"},
        {"cp a x..y", L1WriteSandbox, "cp", "cp write within working dir / sandbox"},
        {"mkdir /Users/u/Documents/Brenik/../../x", L2WriteOutside, "mkdir",
         "mkdir writes to absolute path outside sandbox: /users/u/documents/brenik/../../x"},
        // env running a program.
        {"env rm x", L3Dangerous, "env", "env runs another program, requiring user confirmation"},
        {"FOO=1 env -i BAR=2 ls", L3Dangerous, "env", "env runs another program, requiring user confirmation"},
        {"/usr/bin/env python3", L3Dangerous, "env", "env runs another program, requiring user confirmation"},
        // find actions that run or write.
        {"find . -delete", L3Dangerous, "find", "find -delete can run or delete, requiring user confirmation"},
        {"find . -name x -exec rm {} +", L3Dangerous, "find", "find -exec can run or delete, requiring user confirmation"},
        {"find / -fprint /tmp/l", L3Dangerous, "find", "find -fprint can run or delete, requiring user confirmation"},
        {"find . -ok id", L3Dangerous, "find", "find -ok can run or delete, requiring user confirmation"},
        // The same holes in fd, rg and tree.
        {"fd . -x rm", L3Dangerous, "fd", "fd runs another program, requiring user confirmation"},
        {"fd -HX rm", L3Dangerous, "fd", "fd runs another program, requiring user confirmation"},
        {"fd --exec-batch=rm", L3Dangerous, "fd", "fd runs another program, requiring user confirmation"},
        {"fd -e txt", L0Read, "fd", "fd is read-only"},
        {"rg --pre ./p x", L3Dangerous, "rg", "rg runs another program, requiring user confirmation"},
        {"rg --pre-glob '*.gz' x", L0Read, "rg", "rg is read-only"},
        {"tree -o /etc/x", L2WriteOutside, "tree", "tree redirects output to a file, requiring user confirmation"},
        {"tree -a", L0Read, "tree", "tree is read-only"},
        // Credential folders.
        {"cat ~/.ssh/id_rsa", L3Dangerous, "cat", "cat touches a credential folder, requiring user confirmation"},
        {"ls; grep key ~/.AWS/credentials", L3Dangerous, "grep",
         "grep touches a credential folder, requiring user confirmation"},
        {"cat '/Users/u/Library/Application Support/1Password/x'", L3Dangerous, "cat",
         "cat touches a credential folder, requiring user confirmation"},
        {"cp ~/.docker/config.json /tmp/x", L3Dangerous, "cp", "cp touches a credential folder, requiring user confirmation"},
        {"rm ~/.gnupg/k", L3Dangerous, "rm", "rm is a destructive/network/install command"},
        // Harmless lines stay as they were.
        {"ls -la", L0Read, "ls", "ls is read-only"},
        {"cat notes.txt", L0Read, "cat", "cat is read-only"},
        {"echo ssh", L0Read, "echo", "echo is read-only"},
        {"grep -c a-b x", L0Read, "grep", "grep is read-only"},
    });
}

// NBSP, em space, ideographic space and the line separator all separate words. Lowercasing is full
// Unicode: İ becomes i plus a combining dot, a final capital sigma becomes ς, and ÉCHO becomes
// écho, which matches no list.
TEST(Classifier, UnicodeWhiteSpaceAndLowerCase) {
    check({
        {"\u00a0ls\u2003-la\u3000", L0Read, "ls", "ls is read-only"},
        {"LS\u2028", L0Read, "ls", "ls is read-only"},
        {"\u0130D", L3Dangerous, "i\u0307d", "unknown command 'i\u0307d', requiring user confirmation"},
        {"\u039f\u03a3", L3Dangerous, "\u03bf\u03c2", "unknown command '\u03bf\u03c2', requiring user confirmation"},
        {"ECHO \u03a3\u039f\u03a3", L0Read, "echo", "echo is read-only"},
        {"\u00c9CHO", L3Dangerous, "\u00e9cho", "unknown command '\u00e9cho', requiring user confirmation"},
    });
}

// program_name skips leading white space and assignments and returns nullopt when no word is left.
// The table pins the rest: "/usr/bin/rm" gives rm and "a//b/./" gives b, while "/", ".", "./" and
// "x/.." come back unchanged.
TEST(ProgramName, TakesTheLastPathComponentOfTheFirstCommandWord) {
    struct Case {
        std::string piece;
        std::optional<std::string> program;
    } cases[] = {
        {"/usr/bin/rm -f x", "rm"}, {"./build.sh", "build.sh"}, {"ls/", "ls"},        {"..", ".."},
        {"/", "/"},                 {".", "."},                 {"./", "./"},          {"a//b/./", "b"},
        {"x/..", "x/.."},           {"A=1 B=2 ls", "ls"},       {"A=1 B=2", std::nullopt}, {"", std::nullopt},
        {"  \t ls", "ls"},
    };
    for (const auto& c : cases) EXPECT_EQ(program_name(c.piece), c.program) << c.piece;
}

}  // namespace
}  // namespace brenik::executor
