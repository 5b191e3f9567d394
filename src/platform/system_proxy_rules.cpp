// The rules of the static proxy settings, the same on every system so that both builds test
// them.
#include "system_proxy.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

#include <algorithm>

namespace platform::systemproxy {

namespace {

// A run of separators counts as one and empty entries are dropped, so a blank list gives no
// entries and the loops over it do nothing.
QStringList entriesOf(const QString& list) {
    static const QRegularExpression separators(QStringLiteral("[;\\s]+"));
    return list.split(separators, Qt::SkipEmptyParts);
}

// "host:port", "[v6]:port" or "host" (then port is empty); a bare IPv6 address is all host.
void splitHostPort(const QString& text, QString& host, QString& port) {
    host = text;
    port.clear();
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        // Without a closing bracket the whole text stays the host and the port stays empty, as set
        // above.
        if (close < 0)
            return;
        host = text.mid(1, close - 1);
        if (text.mid(close + 1).startsWith(QLatin1Char(':')))
            port = text.mid(close + 2);
        return;
    }
    // Exactly one colon separates a port. None means a host alone, and several mean a bare IPv6
    // address such as "fe80::1", whose last group must not be taken for a port.
    if (text.count(QLatin1Char(':')) != 1)
        return;
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    host = text.left(colon);
    port = text.mid(colon + 1);
}

// A proxy as libcurl takes it: with its scheme and its port.
QString normalizedProxy(const QString& value) {
    QString scheme = QStringLiteral("http");
    QString rest = value;
    if (const qsizetype mark = value.indexOf(QLatin1String("://")); mark >= 0) {
        scheme = value.left(mark).toLower();
        rest = value.mid(mark + 3);
    }
    if (const qsizetype slash = rest.indexOf(QLatin1Char('/')); slash >= 0)
        rest.truncate(slash);
    QString host, port;
    splitHostPort(rest, host, port);
    // An entry such as ":8080" names no host. The empty result makes proxyFor go on to the next
    // entry.
    if (host.isEmpty())
        return {};
    if (port.isEmpty())
        port = QStringLiteral("80");
    const QString shownHost = host.contains(QLatin1Char(':')) ? u'[' + host + u']' : host;
    return scheme + QLatin1String("://") + shownHost + u':' + port;
}

// Only '*' is special: the pieces between stars are escaped, so a dot matches just a dot. The
// pattern must cover the whole text: "*.example.com" matches "a.example.com" but not
// "example.com".
bool wildcardMatch(const QString& pattern, const QString& text) {
    QStringList parts = pattern.split(QLatin1Char('*'));
    for (QString& part : parts)
        part = QRegularExpression::escape(part);
    const QRegularExpression re(
        QRegularExpression::anchoredPattern(parts.join(QLatin1String(".*"))),
        QRegularExpression::CaseInsensitiveOption);
    return re.match(text).hasMatch();
}

bool entryMatches(const QString& entry, const QUrl& url) {
    const QString host = url.host().toLower();
    // An IPv6 address has no dot either, so the colon test keeps it from passing for a local name.
    if (entry.compare(QLatin1String("<local>"), Qt::CaseInsensitive) == 0)
        return !host.contains(QLatin1Char('.')) && !host.contains(QLatin1Char(':'));
    QString rest = entry;
    if (const qsizetype mark = rest.indexOf(QLatin1String("://")); mark >= 0) {
        if (rest.left(mark).compare(url.scheme(), Qt::CaseInsensitive) != 0)
            return false;
        rest = rest.mid(mark + 3);
    }
    if (const qsizetype slash = rest.indexOf(QLatin1Char('/')); slash >= 0)
        rest.truncate(slash);
    QString pattern, port;
    splitHostPort(rest, pattern, port);
    if (pattern.isEmpty())
        return false;
    if (!port.isEmpty() && port != QLatin1String("*")) {
        const int defaultPort =
            url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80;
        bool ok = false;
        // An entry whose port is not a number matches nothing.
        if (port.toInt(&ok) != url.port(defaultPort) || !ok)
            return false;
    }
    return wildcardMatch(pattern, host);
}

} // namespace

QString proxyFor(const QString& proxyList, const QString& scheme) {
    for (const QString& entry : entriesOf(proxyList)) {
        const qsizetype equals = entry.indexOf(QLatin1Char('='));
        QString value = entry;
        if (equals >= 0) {
            if (entry.left(equals).trimmed().compare(scheme, Qt::CaseInsensitive) != 0)
                continue;
            value = entry.mid(equals + 1).trimmed();
        }
        if (const QString proxy = normalizedProxy(value); !proxy.isEmpty())
            return proxy;
    }
    return {};
}

bool bypasses(const QString& bypassList, const QString& url) {
    const QUrl parsed(url);
    if (parsed.host().isEmpty())
        return false;
    const QStringList entries = entriesOf(bypassList);
    return std::any_of(entries.begin(), entries.end(),
                       [&](const QString& entry) { return entryMatches(entry, parsed); });
}

Route choose(const QString& proxyList, const QString& bypassList, const QString& url) {
    if (bypasses(bypassList, url))
        return {};
    const QString proxy = proxyFor(proxyList, QUrl(url).scheme());
    if (proxy.isEmpty())
        return {};
    return {Route::Proxy, proxy, {}};
}

Route choose(const Settings& settings, const QString& url,
             const std::function<Automatic()>& automatic) {
    QString reason;
    // The callback must be callable whenever detection is on or a script is set.
    if (settings.autoDetect || !settings.scriptUrl.isEmpty()) {
        const Automatic answer = automatic();
        // An answer is final even with an empty proxy list: the route is then direct, and the
        // static settings are not consulted.
        if (answer.answered)
            return choose(answer.proxyList, answer.bypassList, url);
        reason = answer.reason;
    }
    // As Windows does when the automatic configuration fails: the static proxy, else direct.
    Route route = choose(settings.proxyList, settings.bypassList, url);
    // Still empty when the automatic configuration was not asked; otherwise set even on a direct
    // route, so a failed detection can be told from a plain direct setting.
    route.fallbackReason = reason;
    return route;
}

} // namespace platform::systemproxy
