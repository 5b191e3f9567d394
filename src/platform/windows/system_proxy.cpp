#include "system_proxy.h"

#include <QUrl>

#include <windows.h>
#include <winhttp.h>

#include <string>

namespace platform::systemproxy {

namespace {

// The texts WinHTTP hands over, freed with GlobalFree.
class GlobalText {
public:
    GlobalText() = default;
    ~GlobalText() {
        if (text)
            GlobalFree(text);
    }
    GlobalText(const GlobalText&) = delete;
    GlobalText& operator=(const GlobalText&) = delete;

    QString value() const { return text ? QString::fromWCharArray(text) : QString(); }
    LPWSTR text = nullptr;
};

class Session {
public:
    Session() {
        handle = WinHttpOpen(L"MajKRV", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, 0);
    }
    ~Session() {
        if (handle)
            WinHttpCloseHandle(handle);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    HINTERNET handle = nullptr;
};

// A script that does not come, or a detection that finds nothing, costs this long at most per
// step (name, connection, request, answer) rather than WinHTTP's minutes.
constexpr int kScriptTimeoutMs = 10000;

QString failureText(DWORD error) {
    switch (error) {
    case ERROR_WINHTTP_AUTODETECTION_FAILED:
        return QStringLiteral("détection automatique sans résultat");
    case ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT:
        return QStringLiteral("script de configuration introuvable");
    case ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT:
        return QStringLiteral("script de configuration invalide");
    case ERROR_WINHTTP_TIMEOUT:
        return QStringLiteral("script de configuration trop lent");
    default:
        return QStringLiteral("configuration automatique en échec (%1)").arg(error);
    }
}

// The route the script or the detection gives for the address; false (with the reason) when
// neither answers.
bool automaticRoute(const QString& url, bool detect, const QString& scriptUrl, Route& route,
                    QString& reason) {
    Session session;
    if (!session.handle) {
        reason = failureText(GetLastError());
        return false;
    }
    WinHttpSetTimeouts(session.handle, kScriptTimeoutMs, kScriptTimeoutMs, kScriptTimeoutMs,
                       kScriptTimeoutMs);
    const std::wstring script = scriptUrl.toStdWString();
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (detect) {
        options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    if (!scriptUrl.isEmpty()) {
        options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = script.c_str();
    }
    // The script's server may ask who we are: the user's own logon answers, as for Windows.
    options.fAutoLogonIfChallenged = TRUE;
    const std::wstring address = url.toStdWString();
    WINHTTP_PROXY_INFO info{};
    const BOOL ok = WinHttpGetProxyForUrl(session.handle, address.c_str(), &options, &info);
    const DWORD error = ok ? 0 : GetLastError();
    GlobalText proxy, bypass;
    proxy.text = info.lpszProxy;
    bypass.text = info.lpszProxyBypass;
    if (!ok) {
        reason = failureText(error);
        return false;
    }
    route = info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY
                ? choose(proxy.value(), bypass.value(), url)
                : Route();
    return true;
}

} // namespace

Route forUrl(const QString& url) {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG settings{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&settings)) {
        Route direct;
        direct.fallbackReason =
            QStringLiteral("options internet illisibles (%1)").arg(GetLastError());
        return direct;
    }
    GlobalText scriptUrl, proxyList, bypassList;
    scriptUrl.text = settings.lpszAutoConfigUrl;
    proxyList.text = settings.lpszProxy;
    bypassList.text = settings.lpszProxyBypass;

    QString reason;
    if (settings.fAutoDetect || !scriptUrl.value().isEmpty()) {
        Route route;
        if (automaticRoute(url, settings.fAutoDetect, scriptUrl.value(), route, reason))
            return route;
    }
    // As Windows does when the automatic configuration fails: the static proxy, else direct.
    Route route = choose(proxyList.value(), bypassList.value(), url);
    route.fallbackReason = reason;
    return route;
}

} // namespace platform::systemproxy
