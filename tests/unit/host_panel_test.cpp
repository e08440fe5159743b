// The host's panel: this machine's addresses in, the lines a friend needs
// out.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launch/host_panel.h"

using namespace kalt;

namespace {

using Lines = std::vector<std::string>;

TEST(HostPanel, LinesForEachKindOfHostAndItsAddresses) {
    const LocalAddress loopback{"lo", "127.0.0.1"};
    const LocalAddress lan{"eth0", "192.168.1.20"};
    const LocalAddress wifi{"wlan0", "10.0.0.7"};
    struct Case {
        const char* name;
        std::vector<LocalAddress> addresses;
        LinkKind kind;
        int port;
        Lines lines;
    } cases[] = {
        {"network game, one address",
         {loopback, lan},
         LinkKind::ipx,
         19213,
         {"Addresses of this machine: 192.168.1.20 (eth0)", "Port: 19213 (UDP)",
          "A friend joins with:", "  kaltstartbord --play --join 192.168.1.20 --port 19213",
          "Outside this network: the router must forward UDP port 19213 to this machine."}},
        {"null-modem game, two addresses, the same one twice",
         {lan, loopback, wifi, {"eth0:1", "192.168.1.20"}},
         LinkKind::nullModem,
         5000,
         {"Addresses of this machine: 192.168.1.20 (eth0), 10.0.0.7 (wlan0)", "Port: 5000 (TCP)",
          "A friend joins with the line of the network you share:",
          "  kaltstartbord --play --join 192.168.1.20 --port 5000",
          "  kaltstartbord --play --join 10.0.0.7 --port 5000",
          "Outside this network: the router must forward TCP port 5000 to this machine."}},
        {"answering modem",
         {lan},
         LinkKind::modemAnswer,
         19213,
         {"Addresses of this machine: 192.168.1.20 (eth0)", "Port: 19213 (TCP)",
          "A friend dials, at (9) Dial on the modem screen:", "  192.168.1.20:19213",
          "Outside this network: the router must forward TCP port 19213 to this machine."}},
        {"answering modem, two addresses",
         {wifi, lan},
         LinkKind::modemAnswer,
         2323,
         {"Addresses of this machine: 10.0.0.7 (wlan0), 192.168.1.20 (eth0)", "Port: 2323 (TCP)",
          "A friend dials, at (9) Dial on the modem screen, the number of your network:", "  10.0.0.7:2323",
          "  192.168.1.20:2323", "Outside this network: the router must forward TCP port 2323 to this machine."}},
        {"loopback only",
         {loopback, {"lo", "127.0.1.1"}},
         LinkKind::ipx,
         19213,
         {"No network address here but loopback: only this machine can join the game.", "Port: 19213 (UDP)",
          "A second player on this machine joins with:", "  kaltstartbord --play --join 127.0.0.1 --port 19213"}},
        {"no address at all, modem",
         {},
         LinkKind::modemAnswer,
         19213,
         {"No network address here but loopback: only this machine can join the game.", "Port: 19213 (TCP)",
          "A second player on this machine dials, at (9) Dial on the modem screen:", "  127.0.0.1:19213"}},
        {"interface names with control characters and other bytes",
         {{"e\x1b[2J\x9b"
           "1",
           "172.16.0.2"},
          {"Verbindung \xc3\xa4", "172.16.0.3"}},
         LinkKind::ipx,
         1024,
         {"Addresses of this machine: 172.16.0.2 (e?[2J?1), 172.16.0.3 (Verbindung ?"
          "?)",
          "Port: 1024 (UDP)", "A friend joins with the line of the network you share:",
          "  kaltstartbord --play --join 172.16.0.2 --port 1024",
          "  kaltstartbord --play --join 172.16.0.3 --port 1024",
          "Outside this network: the router must forward UDP port 1024 to this machine."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hostPanelLines(c.addresses, c.kind, c.port), c.lines);
    }
}

// Many interfaces: the addresses line wraps within 80 columns and names
// every address; the commands stop after four.
TEST(HostPanel, ManyAddressesWrapAndTheCommandsStopAtFour) {
    std::vector<LocalAddress> addresses;
    for (int i = 1; i <= 7; ++i)
        addresses.push_back({"br-" + std::to_string(i) + "abcdef", "172.18.0." + std::to_string(i)});
    const Lines lines = hostPanelLines(addresses, LinkKind::ipx, 65535);
    std::string all;
    std::size_t commands = 0;
    for (const std::string& line : lines) {
        EXPECT_LE(line.size(), 80u) << line;
        all += line + "\n";
        if (line.rfind("  kaltstartbord --play --join ", 0) == 0) ++commands;
    }
    EXPECT_EQ(commands, 4u) << all;
    for (const LocalAddress& a : addresses)
        EXPECT_NE(all.find(a.address + " (" + a.interfaceName + ")"), std::string::npos) << a.address << "\n" << all;
    EXPECT_EQ(lines.front().rfind("Addresses of this machine: 172.18.0.1 (br-1abcdef),", 0), 0u) << all;
    EXPECT_EQ(lines[1].rfind("  172.18.0.", 0), 0u) << all;
    EXPECT_NE(all.find("  kaltstartbord --play --join 172.18.0.4 --port 65535\nOutside"), std::string::npos) << all;
}

}  // namespace
