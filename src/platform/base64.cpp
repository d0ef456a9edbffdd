/*
 * Encodes with OpenSSL's EVP_EncodeBlock, and decodes with its own strict loop that reads four
 * characters at a time and refuses any text that is not canonical.
 */
#include "platform/base64.h"

#include <openssl/evp.h>

namespace brenik::base64 {

std::string encode(std::string_view bytes) {
    // Four characters for every started group of three bytes: 5 bytes gives 4*((5+2)/3) = 8
    // characters, padding included.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    // The buffer is trimmed to the character count EVP_EncodeBlock reports.
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string encode(const std::vector<unsigned char>& bytes) {
    return encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

namespace {
// Maps the standard alphabet to 0..63. Everything else, including white space, '-' and '_', gives
// -1.
int value_of(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}
}  // namespace

std::optional<std::string> decode(std::string_view text) {
    // OpenSSL's decoder accepts white space and stray bits, so the check is ours.
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    // Empty text skips the loop and decodes to an empty string.
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            char c = text[i + k];
            if (c == '=') {
                // '=' may appear only in the last group, and only in its third or fourth place.
                if (!last || k < 2) return std::nullopt;
                v[k] = 0;
                ++pad;
                continue;
            }
            // Once padding has started, any later non-'=' character is refused, so "QQ=A" fails.
            if (pad) return std::nullopt;  // data after padding
            v[k] = value_of(c);
            if (v[k] < 0) return std::nullopt;
        }
        // Four 6-bit values are packed into 24 bits, which hold up to three output bytes.
        unsigned triple = (unsigned(v[0]) << 18) | (unsigned(v[1]) << 12) | (unsigned(v[2]) << 6) | unsigned(v[3]);
        // Two pads leave 12 bits for one byte, so the low 4 bits of the second value must be zero.
        // "QQ==" (Q = 16) decodes to one byte, while "QR==" (R = 17) is refused.
        if (pad == 2 && (v[1] & 0x0F)) return std::nullopt;
        // One pad leaves 18 bits for two bytes, so the low 2 bits of the third value must be zero.
        if (pad == 1 && (v[2] & 0x03)) return std::nullopt;
        out.push_back(static_cast<char>((triple >> 16) & 0xFF));
        if (pad < 2) out.push_back(static_cast<char>((triple >> 8) & 0xFF));
        if (pad < 1) out.push_back(static_cast<char>(triple & 0xFF));
    }
    return out;
}

}  // namespace brenik::base64
