#pragma once

#include <QString>

#include <functional>

// How the system says to reach an address when the connection is "direct" (access type 0):
// on Windows, the current user's internet options as WinHTTP resolves them for that address
// (static proxy and its bypass list, configuration script, automatic detection); on Linux,
// libcurl's own proxy environment (http_proxy, https_proxy, no_proxy...).
namespace platform::systemproxy {

struct Route {
    enum Kind { Direct, Environment, Proxy };
    Kind kind = Direct;
    // For Proxy: "scheme://host:port", as libcurl takes it.
    QString proxy;
    // Why the automatic configuration (script or detection) gave no answer, when it was asked
    // and failed: the route is then the static proxy, or direct. Empty otherwise.
    QString fallbackReason;

    friend bool operator==(const Route&, const Route&) = default;
};

// The system's route for an http or https address. May wait on the network (a configuration
// script, automatic detection): call it off the GUI thread. Writes nothing itself.
Route forUrl(const QString& url);

// The rules of the static settings, shared by both sides.
//
// The proxy a list gives for a scheme ("http", "https"): entries are separated by ';' or
// blanks; "host:port" serves every scheme, "scheme=host:port" that scheme only; the first entry
// that applies wins. A proxy without a scheme is an http one, without a port it is on port 80.
// Empty when no entry applies.
QString proxyFor(const QString& proxyList, const QString& scheme);
// Whether the address's host is in a bypass list: entries separated by ';' or blanks, "<local>"
// for host names without a dot, '*' for any run of characters, an optional "scheme://" and
// ":port" that must match too; case does not count.
bool bypasses(const QString& bypassList, const QString& url);
// The route of static settings for an address: direct when bypassed or when the list has no
// proxy for its scheme.
Route choose(const QString& proxyList, const QString& bypassList, const QString& url);

// The user's internet options, as the system gives them.
struct Settings {
    bool autoDetect = false;
    QString scriptUrl; // the automatic configuration script, empty when none
    QString proxyList; // the static proxy, empty when it is off
    QString bypassList;
};

// What the automatic configuration (detection, script) says for an address.
struct Automatic {
    bool answered = false; // false: it failed, for `reason`
    QString proxyList;     // empty: direct
    QString bypassList;
    QString reason;
};

// The route of an address under these settings: the automatic configuration's answer when it
// is on (automatic is called only then), else, or when it fails, the static settings' route
// with the reason of the failure.
Route choose(const Settings& settings, const QString& url,
             const std::function<Automatic()>& automatic);

} // namespace platform::systemproxy
