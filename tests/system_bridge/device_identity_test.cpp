#include "system_bridge/device_identity.h"

#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace brenik::system_bridge {
namespace {

TEST(Fingerprint, HostNameAloneWithoutAddress) {
    EXPECT_EQ(fingerprint_of("abc", std::nullopt), "ba7816bf8f01cfea");
    EXPECT_EQ(fingerprint_of("abc", "en0: flags=8863<UP> mtu 1500\n\tinet 10.0.0.2\n"), "ba7816bf8f01cfea");
}

TEST(Fingerprint, AddressFollowsHostNameWithoutSeparator) {
    // SHA-256("abc" "a1:b2") equals SHA-256("abca1:b2").
    EXPECT_EQ(fingerprint_of("abc", "\tether a1:b2 \n"), fingerprint_of("abca1:b2", std::nullopt));
    EXPECT_NE(fingerprint_of("abc", "\tether a1:b2 \n"), fingerprint_of("abc", std::nullopt));
}

struct EtherCase {
    const char* name;
    std::string output;
    std::optional<std::string> address;
};

class EtherAddress : public ::testing::TestWithParam<EtherCase> {};

TEST_P(EtherAddress, FirstWordOfFirstEtherLine) { EXPECT_EQ(ether_address(GetParam().output), GetParam().address); }

INSTANTIATE_TEST_SUITE_P(
    Cases, EtherAddress,
    ::testing::Values(
        EtherCase{"tab_indented", "en0: flags=8863<UP,BROADCAST>\n\tether 3c:22:fb:00:11:22 \n\tinet 192.168.1.4\n", "3c:22:fb:00:11:22"},
        EtherCase{"crlf_lines", "en0: x\r\n    ether aa:bb:cc\r\n", "aa:bb:cc"},
        EtherCase{"first_of_two", "ether 11:11 txqueuelen 1000\nether 22:22\n", "11:11"},
        EtherCase{"extra_spaces_after_tag", "ether    aa:bb  x\n", "aa:bb"},
        EtherCase{"upper_case_tag", "\tETHER aa:bb\n", std::nullopt},
        EtherCase{"tag_without_space", "\tether\taa:bb\n", std::nullopt},
        EtherCase{"tag_inside_line", "link ether aa:bb\n", std::nullopt},
        EtherCase{"no_line", "en0: error fetching interface information: Device not found\n", std::nullopt},
        EtherCase{"empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

class MachineFingerprint : public ::testing::Test {
protected:
    test::FakeTools tools;
};

TEST_F(MachineFingerprint, RunsHostnameThenIfconfigEn0) {
    tools.add("hostname", "printf '  abc \\n'");
    tools.add("ifconfig", "[ \"$*\" = en0 ] || exit 9\nprintf 'en0: flags=8863<UP>\\n\\tether 3c:22:fb:00:11:22 \\n'");
    auto id = machine_fingerprint();
    EXPECT_EQ(id.hostname, "abc");
    EXPECT_EQ(id.fingerprint, fingerprint_of("abc3c:22:fb:00:11:22", std::nullopt));
}

TEST_F(MachineFingerprint, NoEtherLineGivesHostNameDigest) {
    tools.add("hostname", "echo abc");
    tools.add("ifconfig", "echo 'ifconfig: interface en0 does not exist' >&2; exit 1");
    auto id = machine_fingerprint();
    EXPECT_EQ(id.hostname, "abc");
    EXPECT_EQ(id.fingerprint, "ba7816bf8f01cfea");
}

TEST_F(MachineFingerprint, ExitStatusIgnoredAndOutputLossy) {
    tools.add("hostname", "printf 'h\\377x\\n'; exit 3");
    tools.add("ifconfig", "exit 0");
    EXPECT_EQ(machine_fingerprint().hostname, "h\xef\xbf\xbdx");
}

TEST(MachineFingerprintMissingTools, HostNameUnknown) {
    test::FakeTools tools;  // an empty folder as the whole PATH: neither tool can be found
    test::ScopedEnv path("PATH", tools.dir().string());
    auto id = machine_fingerprint();
    EXPECT_EQ(id.hostname, "unknown");
    EXPECT_EQ(id.fingerprint, fingerprint_of("unknown", std::nullopt));
}

TEST(ClientHello, ByteForByte) {
    ClientHello hello{.device_id = "ba7816bf8f01cfea", .device_name = "abc"};
    EXPECT_EQ(hello.text(),
              R"({"capabilities":["chat","system","macos.applescript","macos.cliclick"],"deviceId":"ba7816bf8f01cfea",)"
              R"("deviceName":"abc","platform":"macos","type":"client.hello","version":"0.1.0"})");
}

TEST(ClientHello, EscapesDeviceName) {
    ClientHello hello{.device_id = "x", .device_name = "a\"b\\c\n"};
    EXPECT_NE(hello.text().find(R"("deviceName":"a\"b\\c\n")"), std::string::npos);
}

TEST(Capabilities, FourInOrderFreshEachCall) {
    auto caps = bridge_capabilities();
    EXPECT_EQ(caps, (std::vector<std::string>{"chat", "system", "macos.applescript", "macos.cliclick"}));
    caps.clear();
    EXPECT_EQ(bridge_capabilities().size(), 4u);
}

}  // namespace
}  // namespace brenik::system_bridge
