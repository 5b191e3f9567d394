/*
 * Works out which proxy an address should go through, from the current user's Internet options.
 * forUrl reads the options, copies them into Settings and leaves the decision to choose. It also
 * hands choose a callback, askWinHttp, so that the slow network detection or script download
 * happens only if choose calls for it. askWinHttp opens a session for that one question and
 * returns either an answer or a reason in French for its absence.
 */
#include "system_proxy.h"

#include <windows.h>
#include <winhttp.h>

#include <string>

namespace platform::systemproxy {

namespace {

// A text WinHTTP hands over, freed with GlobalFree.
class GlobalText {
public:
    explicit GlobalText(LPWSTR text) : text(text) {}
    ~GlobalText() {
        if (text)
            GlobalFree(text);
    }
    GlobalText(const GlobalText&) = delete;
    GlobalText& operator=(const GlobalText&) = delete;

    QString value() const { return text ? QString::fromWCharArray(text) : QString(); }

private:
    LPWSTR text;
};

// Owns a WinHTTP session opened without a proxy, since the proxy is what is being looked for. The
// handle is null when the opening failed, which the user of the session must test.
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

// A script that does not come costs this long at most per step (name, connection, request,
// answer) rather than WinHTTP's minutes.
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
    // An error without a text of its own keeps its number, so that it can still be identified:
    // 12029 gives "configuration automatique en échec (12029)".
    default:
        return QStringLiteral("configuration automatique en échec (%1)").arg(error);
    }
}

// What the detection and the script say for the address, as WinHTTP finds it.
Automatic askWinHttp(const QString& url, const Settings& settings) {
    Automatic answer;
    Session session;
    if (!session.handle) {
        answer.reason = failureText(GetLastError());
        return answer;
    }
    // Set on the session before the query, which takes its time limits from there.
    WinHttpSetTimeouts(session.handle, kScriptTimeoutMs, kScriptTimeoutMs, kScriptTimeoutMs,
                       kScriptTimeoutMs);
    // options holds only a pointer to this text, so it must outlive the query.
    const std::wstring script = settings.scriptUrl.toStdWString();
    WINHTTP_AUTOPROXY_OPTIONS options{};
    // Both sources may be set together; WinHTTP then tries the detection first and the script's
    // address after it.
    if (settings.autoDetect) {
        options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    if (!settings.scriptUrl.isEmpty()) {
        options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = script.c_str();
    }
    // The script's server may ask who we are: the user's own logon answers, as for Windows.
    options.fAutoLogonIfChallenged = TRUE;
    const std::wstring address = url.toStdWString();
    WINHTTP_PROXY_INFO info{};
    const BOOL ok = WinHttpGetProxyForUrl(session.handle, address.c_str(), &options, &info);
    // Read straight after the call, before another one can replace the last error.
    const DWORD error = ok ? 0 : GetLastError();
    // Wrapped before the test of ok, so that both ways out free the texts. info starts zeroed, and
    // GlobalText accepts null.
    const GlobalText proxy(info.lpszProxy), bypass(info.lpszProxyBypass);
    if (!ok) {
        answer.reason = failureText(error);
        return answer;
    }
    answer.answered = true;
    // With another access type the lists stay empty while answered is true: the script did reply,
    // but named no proxy.
    if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY) {
        answer.proxyList = proxy.value();
        answer.bypassList = bypass.value();
    }
    return answer;
}

} // namespace

Route forUrl(const QString& url) {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) {
        Route direct;
        direct.fallbackReason =
            QStringLiteral("options internet illisibles (%1)").arg(GetLastError());
        return direct;
    }
    // The three texts are ours to free once the call has succeeded. They are wrapped at once, and
    // Settings receives copies.
    const GlobalText script(config.lpszAutoConfigUrl), proxy(config.lpszProxy),
        bypass(config.lpszProxyBypass);
    const Settings settings{config.fAutoDetect != FALSE, script.value(), proxy.value(),
                            bypass.value()};
    // The callback refers to url and settings by reference, so it may be used only while choose is
    // running.
    return choose(settings, url, [&] { return askWinHttp(url, settings); });
}

} // namespace platform::systemproxy
