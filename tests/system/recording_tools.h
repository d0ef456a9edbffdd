// Fake tools on PATH that record their arguments, standard input and what their standard input was,
// then answer with scripted output, exit status or a pause.
#pragma once

#include <signal.h>

#include <optional>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace brenik::test {

struct Script {
    std::string out;       // written to standard output
    std::string err;       // written to standard error
    int exit = 0;
    std::string before_exit;  // shell lines run after the output (a pause, a signal, a child)
};

class RecordingTools {
public:
    // Only the fake tools (and the shell's basics through absolute paths) when `only` is true.
    explicit RecordingTools(bool only = false) {
        if (only) path_.emplace("PATH", tools_.dir().string());
    }

    void add(const std::string& name, const Script& s) {
        auto base = data_.path() / name;
        write_file(base.string() + ".out", s.out);
        write_file(base.string() + ".err", s.err);
        std::string b = base.string();
        tools_.add(name, "PATH=/usr/bin:/bin\n"
                         "printf '%s\\0' \"$@\" > '" + b + ".args'\n"
                         "readlink /proc/$$/fd/0 > '" + b + ".stdin-source'\n"
                         "cat > '" + b + ".stdin'\n"
                         "cat '" + b + ".out'\n"
                         "cat '" + b + ".err' >&2\n" +
                         s.before_exit + "\nexit " + std::to_string(s.exit));
    }

    bool ran(const std::string& name) const { return fs::exists(data_.path() / (name + ".args")); }

    std::vector<std::string> args(const std::string& name) const {
        auto raw = read_file(data_.path() / (name + ".args"));
        std::vector<std::string> out;
        std::size_t start = 0;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '\0') {
                out.push_back(raw.substr(start, i - start));
                start = i + 1;
            }
        }
        // `printf '%s\0'` with no arguments still prints one empty field.
        if (out.size() == 1 && out[0].empty() && raw.size() == 1) out.clear();
        return out;
    }

    std::string input(const std::string& name) const { return read_file(data_.path() / (name + ".stdin")); }
    std::string input_source(const std::string& name) const {
        auto s = read_file(data_.path() / (name + ".stdin-source"));
        while (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }
    const fs::path& data() const { return data_.path(); }

private:
    TempDir data_;
    FakeTools tools_;
    std::optional<ScopedEnv> path_;
};

// Running (a zombie waiting for its reaper counts as gone).
inline bool process_alive(int pid) {
    if (::kill(pid, 0) != 0) return false;
    auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return false;
    char state = stat[close + 2];
    return state != 'Z' && state != 'X';
}

}  // namespace brenik::test
