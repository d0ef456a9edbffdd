// Time stamps and identifiers.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

namespace brenik {

// RFC 3339 in UTC with "+00:00" and 0, 3, 6 or 9 fraction digits, as few as the value needs.
std::string rfc3339(std::chrono::system_clock::time_point t);
std::string rfc3339_now();

// Bytes from the secure random source (OpenSSL). Aborts if the source fails: there is no safe fallback.
void secure_random(void* out, std::size_t n);

// "cmd_" + the current Unix time in nanoseconds.
std::string new_pending_id();
// "stream_" + a version-4 UUID as 32 lower-case hexadecimal digits.
std::string new_stream_id();
// A version-4 UUID as 32 lower-case hexadecimal digits.
std::string uuid_v4_simple();

}  // namespace brenik
