// The rules of the static proxy settings (the list, the bypass list, the route of an address),
// the same on every system.
#include "system_proxy.h"

#include <gtest/gtest.h>

namespace sp = platform::systemproxy;

TEST(SystemProxyRules, TheListGivesEachSchemeItsProxy) {
    struct Case {
        const char* list;
        const char* scheme;
        const char* expected;
    } cases[] = {
        {"proxy.lycee.fr:3128", "http", "http://proxy.lycee.fr:3128"},
        {"proxy.lycee.fr:3128", "https", "http://proxy.lycee.fr:3128"},
        {"http=a:1;https=b:2", "http", "http://a:1"},
        {"http=a:1;https=b:2", "https", "http://b:2"},
        {"HTTP=a:1 HTTPS=b:2", "https", "http://b:2"},
        {"http=a:1", "https", ""},
        {"ftp=f:21;https=b:2", "https", "http://b:2"},
        {"https=http://b:2", "https", "http://b:2"},
        {"https://secure:8443", "https", "https://secure:8443"},
        {"proxy", "http", "http://proxy:80"},
        {"[fd00::1]:8080", "http", "http://[fd00::1]:8080"},
        {" ; a:1 ;; b:2 ", "http", "http://a:1"},
        {"https=b:2;c:3", "http", "http://c:3"},
        {"http=", "http", ""},
        {"", "http", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sp::proxyFor(c.list, c.scheme), c.expected) << c.list << " / " << c.scheme;
}

TEST(SystemProxyRules, TheBypassListMatchesHostsSchemesAndPorts) {
    struct Case {
        const char* bypass;
        const char* url;
        bool bypassed;
    } cases[] = {
        {"<local>", "http://intranet/maj/version.htm", true},
        {"<local>", "http://serveur.lycee.fr/version.htm", false},
        {"<LOCAL>", "https://intranet:8443/", true},
        {"<local>", "http://[::1]/", false},
        {"*.lycee.fr", "http://maj.lycee.fr/v.htm", true},
        {"*.lycee.fr", "http://lycee.fr/v.htm", false},
        {"*.LYCEE.fr", "http://Maj.Lycee.FR/", true},
        {"lycee.fr", "http://maj.lycee.fr/", false},
        {"10.*", "http://10.1.2.3/", true},
        {"10.*", "http://110.1.2.3/", false},
        {"*", "https://n-importe.ou/", true},
        {"a.fr;b.fr", "http://b.fr/", true},
        {"a.fr b.fr", "http://b.fr/", true},
        {"a.fr ; ;b.fr", "http://c.fr/", false},
        {"http://maj.fr", "http://maj.fr/", true},
        {"http://maj.fr", "https://maj.fr/", false},
        {"maj.fr:8080", "http://maj.fr:8080/", true},
        {"maj.fr:8080", "http://maj.fr/", false},
        {"maj.fr:80", "http://maj.fr/", true},
        {"maj.fr:443", "https://maj.fr/", true},
        {"https://maj.fr:443", "https://maj.fr/v", true},
        {"maj.fr:*", "http://maj.fr:9000/", true},
        {"maj.fr/chemin", "http://maj.fr/autre", true},
        {"[::1]", "http://[::1]:8080/", true},
        {"[::1]:8080", "http://[::1]:8081/", false},
        {"127.0.0.1", "http://127.0.0.1:5000/", true},
        {"", "http://127.0.0.1/", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sp::bypasses(c.bypass, c.url), c.bypassed) << c.bypass << " / " << c.url;
}

// An empty Route means a direct connection, with no proxy and no reason. That is the answer for a
// bypassed host, and for a scheme the list does not serve: "http=a:1" leaves an https address
// direct instead of lending it the http proxy.
TEST(SystemProxyRules, AnAddressTakesTheProxyOfItsSchemeUnlessBypassed) {
    using R = sp::Route;
    struct Case {
        const char* list;
        const char* bypass;
        const char* url;
        R expected;
    } cases[] = {
        {"p:8080", "", "http://maj.fr/v.htm", {R::Proxy, "http://p:8080", {}}},
        {"p:8080", "<local>", "http://maj.fr/v.htm", {R::Proxy, "http://p:8080", {}}},
        {"p:8080", "<local>", "http://intranet/v.htm", {}},
        {"p:8080", "*.fr", "https://maj.fr/a.zip", {}},
        {"http=a:1;https=b:2", "", "https://maj.fr/a.zip", {R::Proxy, "http://b:2", {}}},
        {"http=a:1", "", "https://maj.fr/a.zip.sig", {}},
        {"", "", "http://maj.fr/", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sp::choose(c.list, c.bypass, c.url), c.expected) << c.list << " / " << c.url;
}

// Automatic settings are asked first, and the static list serves only when they fail. Success with
// an empty proxy is an answer too: it means direct and must not fall through to "p:1".
TEST(SystemProxyRules, TheAutomaticConfigurationWinsAndItsFailureFallsBackToTheStaticProxy) {
    using R = sp::Route;
    const sp::Automatic viaScript{true, "script:8080", {}, {}};
    const sp::Automatic scriptSaysDirect{true, {}, {}, {}};
    // The script's answer brings its own bypass list, and "*.fr" covers the maj.fr asked for
    // below. The static proxy "p:1" must not step in.
    const sp::Automatic scriptBypasses{true, "script:8080", "*.fr", {}};
    // The reason of the failure must reach the route's fallbackReason even when the outcome is
    // direct, so that the fallback can be told from a plain choice.
    const sp::Automatic failed{false, {}, {}, "script de configuration introuvable"};
    struct Case {
        const char* name;
        sp::Settings settings;
        sp::Automatic automatic;
        bool asked; // whether the automatic configuration is consulted
        R expected;
    } cases[] = {
        {"static only", {false, {}, "p:1", {}}, viaScript, false, {R::Proxy, "http://p:1", {}}},
        {"static bypassed", {false, {}, "p:1", "*.fr"}, viaScript, false, {}},
        {"nothing", {}, viaScript, false, {}},
        {"script",
         {false, "http://wpad/proxy.pac", {}, {}},
         viaScript,
         true,
         {R::Proxy, "http://script:8080", {}}},
        {"detection", {true, {}, {}, {}}, viaScript, true, {R::Proxy, "http://script:8080", {}}},
        {"script over the static proxy",
         {false, "http://wpad/proxy.pac", "p:1", {}},
         viaScript,
         true,
         {R::Proxy, "http://script:8080", {}}},
        {"script says direct",
         {false, "http://wpad/proxy.pac", "p:1", {}},
         scriptSaysDirect,
         true,
         {}},
        {"script's own bypass", {true, {}, "p:1", {}}, scriptBypasses, true, {}},
        {"failed script, static proxy",
         {false, "http://wpad/proxy.pac", "p:1", {}},
         failed,
         true,
         {R::Proxy, "http://p:1", "script de configuration introuvable"}},
        {"failed detection, static bypassed",
         {true, {}, "p:1", "maj.fr"},
         failed,
         true,
         {R::Direct, {}, "script de configuration introuvable"}},
        {"failed detection, nothing else",
         {true, {}, {}, {}},
         failed,
         true,
         {R::Direct, {}, "script de configuration introuvable"}},
    };
    for (const Case& c : cases) {
        bool asked = false;
        // The automatic configuration is passed as a callback so that it runs only when detection
        // or a script address is set. The static cases hand over viaScript, whose proxy would show
        // up in the route if its answer were used.
        const R route = sp::choose(c.settings, "http://maj.fr/version.htm", [&] {
            asked = true;
            return c.automatic;
        });
        EXPECT_EQ(route, c.expected) << c.name << ": " << route.proxy.toStdString() << " / "
                                     << route.fallbackReason.toStdString();
        // Checked apart from the route, since a needless call whose answer is dropped would leave
        // the route correct.
        EXPECT_EQ(asked, c.asked) << c.name;
    }
}
