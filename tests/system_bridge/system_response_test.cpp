#include "system_bridge/system_response.h"

#include <gtest/gtest.h>

namespace brenik::system_bridge {
namespace {

TEST(SystemResponse, SuccessMembersInOrder) {
    EXPECT_EQ(response_text(SystemResponse::success("7", Json{{"y", 20}, {"x", 10}})),
              R"({"type":"system.response","requestId":"7","ok":true,"result":{"x":10,"y":20}})");
    EXPECT_EQ(response_text(SystemResponse::success("", Json::object())),
              R"({"type":"system.response","requestId":"","ok":true,"result":{}})");
}

TEST(SystemResponse, FailureCarriesErrorOnly) {
    EXPECT_EQ(response_text(SystemResponse::failure("7", "unknown action: beep")),
              R"({"type":"system.response","requestId":"7","ok":false,"error":"unknown action: beep"})");
}

TEST(SystemResponse, FallbackIs37Bytes) { EXPECT_EQ(kUnserialisableResponse.size(), 37u); }

}  // namespace
}  // namespace brenik::system_bridge
