// The splash page's endpoint setting: the origins it probes, in order. The same list is written into
// the page at build time; pages of these origins may call the program's commands.
#pragma once

#include <array>
#include <span>
#include <string_view>

#ifndef BRENIK_CLOUD_ORIGIN
#define BRENIK_CLOUD_ORIGIN "https://cloud.brenik.example"
#endif

namespace brenik::config {

struct Endpoint {
    std::string_view url;  // scheme, host and port, no trailing "/"
    std::string_view label;
};

#ifdef BRENIK_DEV_BUILD
inline constexpr bool kDevBuild = true;
inline constexpr std::array<Endpoint, 2> ENDPOINTS{{
    {"http://localhost:5001", "local Brenik"},
    {BRENIK_CLOUD_ORIGIN, "Brenik Cloud"},
}};
#else
inline constexpr bool kDevBuild = false;
inline constexpr std::array<Endpoint, 1> ENDPOINTS{{
    {BRENIK_CLOUD_ORIGIN, "Brenik Cloud"},
}};
#endif

}  // namespace brenik::config
