// Which proxy a player's system names for the update server: the Windows
// internet settings in their forms, and the variables of Linux.
#include <gtest/gtest.h>

#include "net/system_proxy.h"

namespace {

std::string Shown(const std::optional<net::ProxyChoice>& choice) {
    return choice ? choice->host + ":" + std::to_string(choice->port) : "direct";
}

TEST(SystemProxy, InternetSettingsInEveryForm) {
    const struct {
        bool enabled;
        const char* server;
        const char* bypass;
        const char* host;
        const char* expected;
    } rows[] = {
        {true, "proxy.school:3128", "", "update.brinefall.example", "proxy.school:3128"},
        {false, "proxy.school:3128", "", "update.brinefall.example", "direct"},
        {true, "ftp=f:21;http=web.proxy:8080;https=s:443", "", "a.example", "web.proxy:8080"},
        {true, "https=s:443", "", "a.example", "direct"},  // no proxy for plain HTTP
        {true, "proxy.school", "", "a.example", "proxy.school:80"},
        {true, "proxy.school:99999", "", "a.example", "direct"},
        {true, "p:1", "<local>", "updates", "direct"},  // a name without a dot
        {true, "p:1", "<local>", "a.example", "p:1"},
        {true, "p:1", "*.brinefall.example;10.*", "update.brinefall.example", "direct"},
        {true, "p:1", "*.brinefall.example;10.*", "10.0.0.7", "direct"},
        {true, "p:1", "*.brinefall.example; 10.*", "UPDATE.other.example", "p:1"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(Shown(net::FromInternetSettings(row.enabled, row.server, row.bypass, row.host)),
                  row.expected)
            << row.server << " / " << row.bypass << " / " << row.host;
    }
}

TEST(SystemProxy, EnvironmentVariablesOfLinux) {
    const struct {
        const char* httpProxy;
        const char* noProxy;
        const char* host;
        const char* expected;
    } rows[] = {
        {"http://cache.office:3128/", "", "a.example", "cache.office:3128"},
        {"cache.office:3128", "", "a.example", "cache.office:3128"},
        {"http://user:secret@cache.office:8080", "", "a.example", "cache.office:8080"},
        {"", "", "a.example", "direct"},
        {"http://c:1", "*", "a.example", "direct"},
        {"http://c:1", "localhost,.brinefall.example", "update.brinefall.example", "direct"},
        {"http://c:1", "brinefall.example", "update.brinefall.example", "direct"},
        {"http://c:1", "brinefall.example", "notbrinefall.example", "c:1"},
        {"http://c:1", "127.0.0.1 ::1", "127.0.0.1", "direct"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(Shown(net::FromEnvironment(row.httpProxy, row.noProxy, row.host)), row.expected)
            << row.httpProxy << " / " << row.noProxy << " / " << row.host;
    }
    EXPECT_EQ(net::HostOfUrl("http://update.brinefall.example:8080/set1/"),
              "update.brinefall.example");
    EXPECT_EQ(net::HostOfUrl("http://127.0.0.1/"), "127.0.0.1");
}

}  // namespace
