// The executor's error, with the texts the page sees.
#pragma once

#include <string>

namespace brenik::executor {

struct ExecError {
    enum class Kind { UnknownId, Io, Timeout, Rejected };
    Kind kind;
    std::string io;  // the operating-system error's text, for Io

    static ExecError unknown_id() { return {Kind::UnknownId, {}}; }
    static ExecError io_error(std::string text) { return {Kind::Io, std::move(text)}; }
    static ExecError timeout() { return {Kind::Timeout, {}}; }
    static ExecError rejected() { return {Kind::Rejected, {}}; }

    std::string display() const;
};

}  // namespace brenik::executor
