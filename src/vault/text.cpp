#include "vault/text.h"


#include <algorithm>

namespace brenik::vault {

std::string_view first_chars(std::string_view utf8, std::size_t max_chars) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        // Every byte that is not a continuation byte starts a scalar value.
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) {
            if (count == max_chars) return utf8.substr(0, i);
            ++count;
        }
    }
    return utf8;
}

}  // namespace brenik::vault
