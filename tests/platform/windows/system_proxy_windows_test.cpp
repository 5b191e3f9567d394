// Access type 0 through the user's internet options, as WinHTTP reads them from the registry.
// Needs a proxy and a server of the Linux side: tests/platform/windows/system_proxy.sh starts
// them and runs these cases (they are left out of the ordinary run).
#include "runlog.h"
#include "system_proxy.h"
#include "test_env.h"
#include "transfer.h"

#include <QFile>
#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

using platform::Transfer;

namespace {

// Both paths are relative to HKEY_CURRENT_USER. The settings blob goes under Connections, the
// separate values under its parent key.
const wchar_t kSettingsKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
const wchar_t kConnectionsKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

// One registry value of the current user, as it was: put back (or removed) when the test ends.
class SavedValue {
public:
    // The first read, with no buffer, only asks for the size and the type. When it fails, data
    // stays empty and the destructor removes the value instead of writing one. RRF_NOEXPAND keeps
    // a text with environment variables as it is stored, so that it is put back unexpanded.
    SavedValue(const wchar_t* key, const wchar_t* name) : key(key), name(name) {
        DWORD size = 0;
        if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_ANY | RRF_NOEXPAND, &type, nullptr,
                         &size) != ERROR_SUCCESS)
            return;
        std::vector<BYTE> bytes(size);
        if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_ANY | RRF_NOEXPAND, &type,
                         bytes.data(), &size) == ERROR_SUCCESS) {
            // The second read sets size to the bytes it really gave, which may be fewer than the
            // first announced. Without the cut, padding would be written back with the value.
            bytes.resize(size);
            data = bytes;
        }
    }
    ~SavedValue() {
        // A value that existed with no bytes still has data, an empty vector, and is written back;
        // only an absent one is removed.
        if (data)
            RegSetKeyValueW(HKEY_CURRENT_USER, key, name, type, data->data(), DWORD(data->size()));
        else
            RegDeleteKeyValueW(HKEY_CURRENT_USER, key, name);
    }
    // A copy would restore the same value a second time, from its own destructor.
    SavedValue(const SavedValue&) = delete;
    SavedValue& operator=(const SavedValue&) = delete;

private:
    // The pointers are kept, not the texts, so both must outlive the object; the fixture passes
    // constants and literals.
    const wchar_t* key;
    const wchar_t* name;
    DWORD type = 0;
    std::optional<std::vector<BYTE>> data;
};

// A key of the current user that a test may create: removed when the test ends if it was not
// there before (once the values declared after it are put back).
class SavedKey {
public:
    explicit SavedKey(const wchar_t* key) : key(key) {
        HKEY handle;
        // Opening the key only tells whether it is there, so the handle is closed at once. The
        // answer must be taken before a test writes below the key.
        existed = RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &handle) == ERROR_SUCCESS;
        if (existed)
            RegCloseKey(handle);
    }
    ~SavedKey() {
        if (!existed)
            RegDeleteKeyW(HKEY_CURRENT_USER, key);
    }
    SavedKey(const SavedKey&) = delete;
    SavedKey& operator=(const SavedKey&) = delete;

private:
    const wchar_t* key;
    bool existed = false;
};

// What the internet options dialog stores for the current user.
struct Options {
    // The case tables fill these fields by position, as in {true, proxy, {}, {}, false}. A change
    // of their order would silently swap proxy, bypass and script, which share one type.
    bool useProxy = false;
    QString proxy;
    QString bypass;
    QString script;
    bool detect = false;
};

// Lowest byte first: 0x46 is appended as 46 00 00 00.
void appendDword(QByteArray& blob, quint32 value) {
    for (int i = 0; i < 4; ++i)
        blob.append(char((value >> (8 * i)) & 0xFF));
}

// The length comes before the text and counts bytes, with no terminator: "<local>" gives 07 00 00
// 00 and seven bytes, an empty text just four zero bytes.
void appendText(QByteArray& blob, const QString& text) {
    const QByteArray bytes = text.toLatin1();
    appendDword(blob, quint32(bytes.size()));
    blob.append(bytes);
}

// The assertion returns from this helper alone: after a failed write the test is marked failed,
// but its caller goes on.
void setDword(const wchar_t* name, DWORD value) {
    ASSERT_EQ(
        RegSetKeyValueW(HKEY_CURRENT_USER, kSettingsKey, name, REG_DWORD, &value, sizeof value),
        ERROR_SUCCESS);
}

void setText(const wchar_t* name, const QString& text) {
    // An empty text stands for an option not set. Deleting the value keeps that of the previous
    // case from staying in force.
    if (text.isEmpty()) {
        RegDeleteKeyValueW(HKEY_CURRENT_USER, kSettingsKey, name);
        return;
    }
    const std::wstring value = text.toStdWString();
    // The registry counts bytes and wants the terminator included: "<local>" is (7 + 1) * 2 = 16
    // bytes.
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kSettingsKey, name, REG_SZ, value.c_str(),
                              DWORD((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
}

// Written as Windows writes them: the connection's settings blob (what WinHTTP reads), and the
// older separate values beside it.
void writeOptions(const Options& o) {
    constexpr quint32 direct = 1, useProxy = 2, useScript = 4, detect = 8;
    // The direct bit is set in every case, the others are added to it: a static proxy with a
    // script gives 1 + 2 + 4 = 7, detection alone 1 + 8 = 9.
    const quint32 flags = direct | (o.useProxy ? useProxy : 0u) |
                          (o.script.isEmpty() ? 0u : useScript) | (o.detect ? detect : 0u);
    QByteArray blob;
    appendDword(blob, 0x46); // the format's version
    appendDword(blob, 1);    // how many times it was saved
    appendDword(blob, flags);
    // The three texts have no tags: only their order and their lengths tell them apart, so an
    // empty one must be appended too.
    appendText(blob, o.proxy);
    appendText(blob, o.bypass);
    appendText(blob, o.script);
    blob.append(QByteArray(32, '\0'));
    // This write may create the Connections key, which is why the fixture holds a SavedKey for it.
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kConnectionsKey, L"DefaultConnectionSettings",
                              REG_BINARY, blob.constData(), DWORD(blob.size())),
              ERROR_SUCCESS);
    setDword(L"ProxyEnable", o.useProxy ? 1 : 0);
    setText(L"ProxyServer", o.proxy);
    setText(L"ProxyOverride", o.bypass);
    setText(L"AutoConfigURL", o.script);
}

// The results are ignored: a value that is already absent is the state wanted.
void removeOptions() {
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kConnectionsKey, L"DefaultConnectionSettings");
    for (const wchar_t* name : {L"ProxyEnable", L"ProxyServer", L"ProxyOverride", L"AutoConfigURL"})
        RegDeleteKeyValueW(HKEY_CURRENT_USER, kSettingsKey, name);
}

// A variable that is not set gives an empty text, which SetUp takes as a reason to skip.
QString environment(const char* name) {
    return QString::fromLocal8Bit(qgetenv(name));
}

// The members save the user's settings when the fixture is built, before SetUp, and put them back
// when it is destroyed, so also after a skipped test or a failed assertion. Each test gets a
// fixture of its own.
class SystemProxyWine : public ::testing::Test {
protected:
    void SetUp() override {
        proxy = environment("MAJKRV_TEST_SYSTEM_PROXY");
        proxyLog = environment("MAJKRV_TEST_SYSTEM_PROXY_LOG");
        target = environment("MAJKRV_TEST_SYSTEM_TARGET");
        script = environment("MAJKRV_TEST_SYSTEM_SCRIPT");
        if (proxy.isEmpty() || proxyLog.isEmpty() || target.isEmpty() || script.isEmpty())
            GTEST_SKIP() << "needs the proxy and the server of system_proxy.sh";
    }

    // A log that cannot be opened, such as one not created yet, counts as empty, so that the next
    // fetch is compared from its start.
    QString logSoFar() const {
        QFile file(proxyLog);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Fetches the target with access type 0: whether the proxy forwarded that request.
    bool fetchedThroughProxy(const char* name) {
        // The log is shared by all the fetches. Only what follows this length is searched, so that
        // an earlier request is not taken for this one; the log must therefore only grow.
        const QString before = logSoFar();
        Transfer transfer;
        transfer.setAccessType(Transfer::Default);
        QString text;
        try {
            text = transfer.openUrl(target);
        } catch (const std::exception& e) {
            ADD_FAILURE() << name << ": " << e.what();
        }
        // The page must arrive by either way. Without this check, a fetch that failed would look
        // like one that went direct.
        EXPECT_EQ(text, QStringLiteral("2 du 01/06/2024")) << name;
        // A request sent to a proxy names the whole address after GET, which is what is looked for
        // here.
        return logSoFar().mid(before.size()).contains(QStringLiteral("GET ") + target);
    }

    QString proxy, proxyLog, target, script;
    // Members are destroyed from the last to the first: the values are put back, then this one
    // removes the key if it was absent.
    SavedKey connections{kConnectionsKey};
    SavedValue blob{kConnectionsKey, L"DefaultConnectionSettings"};
    SavedValue enable{kSettingsKey, L"ProxyEnable"};
    SavedValue server{kSettingsKey, L"ProxyServer"};
    SavedValue override_{kSettingsKey, L"ProxyOverride"};
    SavedValue autoConfig{kSettingsKey, L"AutoConfigURL"};
};

} // namespace

TEST_F(SystemProxyWine, TheUsersStaticProxyServesEachAddressNotBypassed) {
    struct Case {
        const char* name;
        Options options;
        bool throughProxy;
    };
    const Case cases[] = {
        {"static proxy", {true, proxy, {}, {}, false}, true},
        {"static proxy with <local>", {true, proxy, QStringLiteral("<local>"), {}, false}, true},
        {"per scheme", {true, "https=127.0.0.1:9;http=" + proxy, {}, {}, false}, true},
        {"bypassed by address",
         {true, proxy, QStringLiteral("<local>;127.0.0.1"), {}, false},
         false},
        {"bypassed by wildcard",
         {true, proxy, QStringLiteral("*.lycee.fr 127.0.*"), {}, false},
         false},
        {"no proxy for the scheme", {true, QStringLiteral("https=") + proxy, {}, {}, false}, false},
        {"proxy switched off", {false, proxy, {}, {}, false}, false},
    };
    for (const Case& c : cases) {
        // No cleaning is needed between cases: writeOptions sets or deletes every value it
        // handles.
        writeOptions(c.options);
        EXPECT_EQ(fetchedThroughProxy(c.name), c.throughProxy) << c.name << "\n"
                                                               << logSoFar().toStdString();
    }
}

TEST_F(SystemProxyWine, WithoutSettingsTheFetchIsDirectWhateverTheEnvironment) {
    removeOptions();
    // libcurl would take this on its own: the system's answer is what counts on Windows.
    const ScopedEnv httpProxy("http_proxy", ("http://" + proxy).toUtf8());
    EXPECT_FALSE(fetchedThroughProxy("no settings")) << logSoFar().toStdString();
}

TEST_F(SystemProxyWine, TheConfigurationScriptChoosesAndItsFailureFallsBack) {
    TestProgramFolder folder;
    struct Case {
        const char* name;
        Options options;
        bool throughProxy;
        bool fallbackLogged;
    };
    // An address next to the real script, where nothing is expected to answer with a script.
    const QString missing = script + QStringLiteral(".absent");
    // The static proxy of the second row is not the test's own, so a forwarded request proves that
    // the script chose. With the script missing, the static proxy is used if there is one, else
    // the fetch is direct; both are logged.
    const Case cases[] = {
        {"script", {false, {}, {}, script, false}, true, false},
        {"script over the static proxy",
         {true, QStringLiteral("127.0.0.1:9"), {}, script, false},
         true,
         false},
        {"missing script, static proxy", {true, proxy, {}, missing, false}, true, true},
        {"missing script, no static proxy", {false, {}, {}, missing, false}, false, true},
    };
    for (const Case& c : cases) {
        // The log starts anew for each case, or the entry of one fallback would count for the
        // next.
        QFile::remove(platform::runlog::path());
        writeOptions(c.options);
        EXPECT_EQ(fetchedThroughProxy(c.name), c.throughProxy) << c.name << "\n"
                                                               << logSoFar().toStdString();
        platform::runlog::flush();
        const QByteArray log = readFileBytes(platform::runlog::path());
        EXPECT_EQ(log.contains("\"kind\":\"proxy-systeme\""), c.fallbackLogged) << c.name << "\n"
                                                                                << log.constData();
    }
}

// Automatic detection that finds nothing: the run log says why once for the run (its one
// transfer component), not at each request.
TEST_F(SystemProxyWine, AFallbackIsLoggedOncePerRun) {
    TestProgramFolder folder;
    QFile::remove(platform::runlog::path());
    writeOptions({false, {}, {}, {}, true});
    // One component for the three requests, unlike fetchedThroughProxy, which makes a new one at
    // each call.
    Transfer transfer;
    transfer.setAccessType(Transfer::Default);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(transfer.openUrl(target), QStringLiteral("2 du 01/06/2024"));
    platform::runlog::flush();
    const QByteArray log = readFileBytes(platform::runlog::path());
    EXPECT_EQ(log.count("\"kind\":\"proxy-systeme\""), 1) << log.constData();
}
